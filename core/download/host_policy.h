#pragma once
// The hosts the program may contact. Built once at start, never changed, and
// read by every HTTP request, redirect decision and catalog check without a lock.

#include <string>
#include <vector>

namespace pv {

struct AllowedHost {
    std::string host;      // lower case, compared byte for byte
    bool mirrors = false;  // a download starting here may be redirected to any public host
};

struct HostPolicy {
    std::vector<AllowedHost> allowed;
    bool allow_loopback_http = false;
};

}  // namespace pv
