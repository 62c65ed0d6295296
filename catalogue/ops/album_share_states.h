// The share states of album items completed from the share-link store: a configured but switched-off
// sharing shows "disable", and a link past its expiry date is no live link.
#pragma once

#include <json-c/json.h>

// Completes album items (dictionaries with "albumID", "user" and the four share keys of
// Lm_Item_Add_Share_Keys) from one read of the store per distinct owner:
//  - "share_link" "enable": "is_share_link" false when the record's expiry date is unreadable,
//    malformed or past (an empty date never expires);
//  - "share_link" "none" with a record: "share_user" "none" becomes "disable" when the record
//    shares with users, "share_link" becomes "disable" when its type is "public" or "password".
// Items without "share_user" or "share_link" are left alone. 0, -22, or the store read's error.
int Lm_Complete_Album_Share_States(json_object* ptjlItems);
