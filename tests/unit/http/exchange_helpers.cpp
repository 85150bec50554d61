/*
 * Turns the asynchronous Exchange calls into blocking ones by running the thread-default main
 * context until a callback has filled a local optional. fetch chains prepareRequest, send and
 * readWholeBody, and records the first failure in Outcome.head.
 */
#include "tests/unit/http/exchange_helpers.h"

namespace zarn::http::test {

RequestSpec simpleRequest(const std::string& url, const std::string& method) {
    RequestSpec spec;
    spec.method = method;
    spec.url = url;
    spec.origin = "zarn://localhost";
    // The scope admits every URL. A default ProxySettings is set explicitly so the runner's
    // environment does not apply.
    spec.allowedByScope = [](const std::string&) { return true; };
    spec.proxy = ProxySettings{};
    return spec;
}

Result<ResponseHead> sendAndWait(Exchange& exchange) {
    std::optional<Result<ResponseHead>> result;
    // The callback captures the local result by reference, so spinUntil must see it filled before
    // this function returns.
    exchange.send([&](Result<ResponseHead> r) { result.emplace(std::move(r)); });
    spinUntil([&] { return result.has_value(); });
    return std::move(*result);
}

Result<BodyChunk> readAndWait(Exchange& exchange) {
    std::optional<Result<BodyChunk>> result;
    exchange.readChunk([&](Result<BodyChunk> r) { result.emplace(std::move(r)); });
    spinUntil([&] { return result.has_value(); });
    return std::move(*result);
}

Result<std::string> readWholeBody(Exchange& exchange) {
    std::string body;
    for (;;) {
        auto chunk = readAndWait(exchange);
        if (!chunk) return chunk.error();
        // The end chunk's bytes are not appended. An error part-way through returns only the
        // error, and the bytes read so far are dropped.
        if (chunk->end) return body;
        body += chunk->bytes;
    }
}

Outcome fetch(Transport& transport, RequestSpec spec) {
    Outcome outcome;
    auto prepared = prepareRequest(std::move(spec));
    if (!prepared) {
        outcome.head = prepared.error();
        return outcome;
    }
    auto exchange = transport.createExchange(std::move(*prepared));
    outcome.head = sendAndWait(*exchange);
    if (!outcome.head) return outcome;
    auto body = readWholeBody(*exchange);
    // A body failure replaces the successful head, so callers check one field for any failure.
    if (body)
        outcome.body = std::move(*body);
    else
        outcome.head = body.error();
    return outcome;
}

}  // namespace zarn::http::test
