// Feeds arbitrary bytes to the transport's text parsers: data: URLs and MIME types from the
// document, response header lines and Location values from servers, and request checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/http/data_url.h"
#include "host/http/request.h"
#include "host/http/response_head.h"
#include "host/http/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace zarn::http;

    (void)decodeDataUrl(std::string("data:") + std::string(input));
    (void)normalizeMimeType(input);
    (void)forgivingBase64Decode(input);

    HeadAccumulator head;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size() - 1;
        feedHeaderLine(head, input.substr(start, end - start + 1));
        start = end + 1;
    }
    feedHeaderLine(head, "\r\n");

    (void)resolveLocation("http://example.com/a/b?c", input);

    RequestSpec spec;
    std::size_t split = input.find('\0');
    spec.method = std::string(input.substr(0, split));
    spec.url = "https://example.com/";
    spec.allowedByScope = [](const std::string&) { return true; };
    if (split != std::string_view::npos) spec.headers.push_back({"x-fuzz", std::string(input.substr(split + 1))});
    (void)prepareRequest(std::move(spec));
    return 0;
}
