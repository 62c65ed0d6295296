// The JSON item of one smart-album media record; the key order is what the web programs print.
#include "smart/media_items.h"

#include "host/json_layer.h"

json_object* New_Smart_Media_Item(const SmartDB::MediaInfo& info, bool blFid, bool blDistance)
{
    RAIIful_Json item(Json_Dict_Init());
    if (!item)
        return nullptr;
    int rc = Json_Dict_Add_Str(item, "id", info.strID.c_str());
    if (blFid)
        rc |= Json_Dict_Add_Int64(item, "fid", (int64_t)info.unFid);
    rc |= Json_Dict_Add_Str(item, "name", info.strName.c_str());
    rc |= Json_Dict_Add_Str(item, "type", info.strType.c_str());
    rc |= Json_Dict_Add_Str(item, "description", info.strDescription.c_str());
    rc |= Json_Dict_Add_Int(item, "orientation", (int)info.unOrientation);
    rc |= Json_Dict_Add_Int64(item, "size", (int64_t)info.unSize);
    rc |= Json_Dict_Add_Int(item, "width", (int)info.unWidth);
    rc |= Json_Dict_Add_Int(item, "height", (int)info.unHeight);
    rc |= Json_Dict_Add_Int(item, "thumbnail", (int)info.unThumbnail);
    rc |= Json_Dict_Add_Int(item, "duration", (int)info.unDuration);
    rc |= Json_Dict_Add_Int64(item, "mtime", (int64_t)info.unMtime);
    rc |= Json_Dict_Add_Int64(item, "timestamp", (int64_t)info.unTimestamp);
    rc |= Json_Dict_Add_Str(item, "time", info.strTime.c_str());
    rc |= Json_Dict_Add_Bool(item, "favorite", info.bFavorite);
    if (blDistance)
        rc |= Json_Dict_Add_Double(item, "distance", info.dDistance);
    // Each add gives 0 or a negative code: any failure leaves a bit set.
    return rc == 0 ? item.Release() : nullptr;
}
