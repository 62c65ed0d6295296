// The fixed answers of the CGI programs that the web and end-to-end tests compare byte for byte.
// Defined once here: the test programs compile as unity batches, where two files' own copies clash.
#pragma once

inline constexpr char kSuccess[] = "{ \"success\": true }\n";
inline constexpr char kSessionError[] = "{ \"success\": false, \"error_code\": 5000 }\n";
inline constexpr char kActError[] = "{ \"success\": false, \"error_code\": 5301 }\n";
inline constexpr char kVersion[] = "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n";
