// The fixed texts with which a send fails.
#pragma once

#include <string>

namespace zarn::http {

// Used both when a send is canceled and when a body read is canceled.
inline constexpr const char* kRequestCanceled = "Request canceled";
inline constexpr const char* kBodyReadFailed = "error reading a body from connection";
inline constexpr const char* kBodyReleased = "response body already released";

// Puts the URL in verbatim, so each failure names whichever URL the caller passes.
inline std::string sendFailureText(const std::string& url) { return "error sending request for url (" + url + ")"; }

inline std::string redirectFailureText(const std::string& url) {
    return "error following redirect for url (" + url + ")";
}

}  // namespace zarn::http
