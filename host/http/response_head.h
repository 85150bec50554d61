// The head of a response, assembled from the header lines curl hands over one by one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/http/request.h"

namespace zarn::http {

struct ResponseHead {
    long status = 0;
    std::string statusText;  // the standard phrase for `status`, "" when it has none
    std::string url;         // the final URL, after redirects
    HeaderList headers;      // names lower case, in the order received
    std::string protocol;    // "HTTP/1.1", "HTTP/2", ... as the status line named it
};

struct HeadAccumulator {
    long status = 0;
    std::string protocol;
    HeaderList headers;
    bool complete = false;      // a final (non-1xx) head has ended
    bool valueNotUtf8 = false;  // some header value is not UTF-8: the response is refused
};

// Feeds one line (with its line ending). Interim 1xx heads are discarded; lines after the final
// head (trailers) are ignored.
void feedHeaderLine(HeadAccumulator& head, std::string_view line);

// Every value of the header `lowerName`, in order.
std::vector<std::string> headerValues(const HeaderList& headers, std::string_view lowerName);

}  // namespace zarn::http
