#include "host/http/http_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "host/assets/app_scheme.h"
#include "host/http/compiled_scope.h"
#include "host/scope/http_scope.h"
#include "host/scope/url.h"
#include "host/util/app_dirs.h"
#include "host/util/atomic_file.h"
#include "host/util/worker.h"

namespace zarn::http {

namespace {

using nlohmann::json;

constexpr const char* kRequestKind = "http.request";
constexpr const char* kBodyKind = "http.body";

// One exchange, shared by its request handle and its body handle; dropped with the last of them.
struct ExchangeHolder {
    std::unique_ptr<Exchange> exchange;
};

// Creates the file when missing and makes a regular one private, so a file that an earlier
// version left readable by others is closed at the next start. Anything else at the path (a
// FIFO, a device, a symbolic link) is neither waited on nor changed, whatever it leads to: the
// jar reads it as empty and the first rewrite puts a private regular file in its place.
Result<void> createPrivateFileIfMissing(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kCookieFileMode);
    // ELOOP: a symbolic link; ENXIO: a FIFO with no reader.
    if (fd < 0) return errno == ELOOP || errno == ENXIO ? Result<void>() : fail(osErrorText(errno));
    struct stat file {};
    int err = ::fstat(fd, &file) != 0 ? errno : 0;
    if (err == 0 && S_ISREG(file.st_mode) && ::fchmod(fd, kCookieFileMode) != 0) err = errno;
    ::close(fd);
    if (err != 0) return fail(osErrorText(err));
    return {};
}

// --- decoding the document's arguments -------------------------------------------------------

Result<std::optional<std::string>> bodyArg(const json& args) {
    auto it = args.find("body");
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail("invalid args: `body` must be Base64 text");
    gsize size = 0;
    const std::string& text = it->get_ref<const std::string&>();
    g_autofree guchar* bytes = g_base64_decode(text.c_str(), &size);
    std::string body(reinterpret_cast<const char*>(bytes), size);
    if (body.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(body));
}

Result<HeaderList> headersArg(const json& args) {
    HeaderList headers;
    auto it = args.find("headers");
    if (it == args.end() || it->is_null()) return headers;
    if (!it->is_array()) return fail("invalid args: `headers` must be a list of pairs");
    for (const auto& pair : *it) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return fail("invalid args: `headers` must be a list of pairs");
        headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    return headers;
}

Result<ProxyEntry> proxyEntryArg(const json& value) {
    ProxyEntry entry;
    if (value.is_string()) {
        entry.url = value.get<std::string>();
        return entry;
    }
    if (!value.is_object() || !value.contains("url") || !value["url"].is_string())
        return fail("invalid args: a proxy is a URL or {url, basicAuth, noProxy}");
    entry.url = value["url"].get<std::string>();
    if (auto auth = value.find("basicAuth"); auth != value.end() && !auth->is_null()) {
        if (!auth->is_object() || !auth->value("username", json()).is_string() ||
            !auth->value("password", json()).is_string())
            return fail("invalid args: `basicAuth` needs username and password");
        entry.basicAuth = BasicAuth{(*auth)["username"].get<std::string>(), (*auth)["password"].get<std::string>()};
    }
    if (auto no = value.find("noProxy"); no != value.end() && no->is_string()) entry.noProxy = no->get<std::string>();
    return entry;
}

Result<std::optional<ProxySettings>> proxyArg(const json& args) {
    auto it = args.find("proxy");
    if (it == args.end() || it->is_null()) return std::optional<ProxySettings>();
    if (!it->is_object()) return fail("invalid args: `proxy` must be an object");
    ProxySettings settings;
    for (auto [name, slot] : {std::pair{"all", &settings.all}, {"http", &settings.http}, {"https", &settings.https}}) {
        auto entry = it->find(name);
        if (entry == it->end() || entry->is_null()) continue;
        auto parsed = proxyEntryArg(*entry);
        if (!parsed) return parsed.error();
        *slot = std::move(parsed.value());
    }
    return std::optional<ProxySettings>(std::move(settings));
}

// The URL in its serialised form; a text that is no absolute URL is refused like an unknown scheme.
Result<std::string> serialisedUrl(const std::string& text) {
    auto url = scope::parseUrl(text);
    if (!url) return fail("invalid URL: " + text);
    return url->href();
}

ScopePredicate scopePredicate(const ScopeLists& lists) {
    // The entries are read per request-creating call, compiled once per distinct list.
    auto compiled = compiledScope(lists);
    // A deny entry that cannot be read must not quietly let everything through. Redirect targets
    // come in the transport's own spelling, so every URL is judged in its serialised form.
    return [compiled](const std::string& url) {
        auto parsed = scope::parseUrl(url);
        return parsed && !compiled->brokenDeny &&
               scope::scopeAllows(compiled->allow, compiled->deny, std::string_view(parsed->href()));
    };
}

Result<RequestSpec> requestSpecFrom(const json& args, const CallContext& context) {
    auto method = stringArg(args, "method");
    if (!method) return method.error();
    auto urlText = stringArg(args, "url");
    if (!urlText) return urlText.error();
    auto url = serialisedUrl(*urlText);
    if (!url) return url.error();
    auto headers = headersArg(args);
    if (!headers) return headers.error();
    auto body = bodyArg(args);
    if (!body) return body.error();
    auto proxy = proxyArg(args);
    if (!proxy) return proxy.error();

    RequestSpec spec;
    spec.method = *method;
    spec.url = *url;
    spec.headers = std::move(headers.value());
    spec.body = std::move(body.value());
    spec.proxy = std::move(proxy.value());
    // A number past what the transport counts in means as many, or as long, as it can: cut to the
    // largest it takes rather than wrapped (2^32 redirections would have become none).
    if (auto it = args.find("maxRedirections"); it != args.end() && it->is_number_unsigned())
        spec.maxRedirections = static_cast<unsigned>(std::min<std::uint64_t>(it->get<std::uint64_t>(), UINT_MAX));
    if (auto it = args.find("connectTimeout"); it != args.end() && it->is_number_unsigned())
        spec.connectTimeoutMs = std::min<std::uint64_t>(it->get<std::uint64_t>(), LONG_MAX);
    // Refused whatever it holds, so nothing of it is read: it need not even be an object.
    if (auto it = args.find("danger"); it != args.end() && !it->is_null()) spec.danger = DangerSettings{};
    // Only local documents are granted; their origin is the app scheme's.
    spec.origin = kAppOrigin;
    spec.allowedByScope = scopePredicate(context.scope);
    return spec;
}

std::string chunkText(const std::string& bytes, unsigned char flag) {
    std::string framed = bytes;
    framed.push_back(static_cast<char>(flag));
    g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(framed.data()), framed.size());
    return text;
}

std::shared_ptr<ExchangeHolder> holderArg(const Bridge& bridge, const json& args, const char* kind,
                                          Result<uint32_t>& rid) {
    rid = handleArg(args, "rid");
    if (!rid) return nullptr;
    return findResource<ExchangeHolder>(bridge.resources, *rid, kind);
}

}  // namespace

Result<void> writeCookieFile(CookieFile& file) {
    std::lock_guard lock(file.writing);
    return writeFileAtomically(file.path, file.jar->toFileText(Clock::now()), kCookieFileMode);
}

Result<std::unique_ptr<HttpService>> setUpHttpService(TransportConfig config) {
    auto dir = appCacheDirectory();
    if (!dir) return dir.error();
    if (auto made = ensureDirectory(*dir); !made) return fail("cannot create " + *dir + ": " + made.error().text);
    auto cookies = std::make_shared<CookieFile>();
    cookies->path = *dir + "/.cookies";
    if (auto made = createPrivateFileIfMissing(cookies->path); !made)
        return fail("cannot create " + cookies->path + ": " + made.error().text);
    cookies->jar = std::make_shared<CookieJar>();
    if (auto text = readWholeFile(cookies->path)) cookies->jar->loadFileText(*text);

    auto service = std::make_unique<HttpService>();
    service->cookies = cookies;
    TransportOptions options;
    options.config = std::move(config);
    options.cookieJar = cookies->jar;
    // Rewritten in the background; the response does not wait for the file.
    options.onCookiesChanged = [cookies] {
        runOnWorker<Result<void>>([cookies] { return writeCookieFile(*cookies); }, [](Result<void>) {});
    };
    service->transport = std::make_unique<Transport>(std::move(options));
    return service;
}

void shutDownHttpService(HttpService& service) {
    service.transport.reset();
    (void)writeCookieFile(*service.cookies);
}

void registerHttpService(Bridge& bridge, HttpService& service) {
    registerOperation(bridge, "http.fetch",
                      [&bridge, &service](const json& args, const CallContext& context, Reply reply) {
        auto spec = requestSpecFrom(args, context);
        if (!spec) return reply(spec.error());
        auto prepared = prepareRequest(std::move(spec.value()));
        if (!prepared) return reply(prepared.error());
        auto holder = std::make_shared<ExchangeHolder>();
        holder->exchange = service.transport->createExchange(std::move(prepared.value()));
        reply(json(addResource(bridge.resources, kRequestKind, holder)));
    });

    registerOperation(bridge, "http.fetchSend", [&bridge](const json& args, const CallContext&, Reply reply) {
        Result<uint32_t> rid = 0u;
        auto holder = holderArg(bridge, args, kRequestKind, rid);
        if (!rid) return reply(rid.error());
        if (!holder) return reply(fail("invalid request id " + std::to_string(*rid)));
        const uint32_t requestId = *rid;
        // A weak reference: the exchange owns this callback, and the handles own the exchange.
        std::weak_ptr<ExchangeHolder> weak = holder;
        holder->exchange->send([&bridge, weak, requestId, reply](Result<ResponseHead> head) {
            auto holder = weak.lock();
            if (!holder) return;
            // The request handle has done its work either way; the body handle keeps the exchange.
            closeResource(bridge.resources, requestId);
            if (!head) return reply(head.error());
            json headers = json::array();
            for (const auto& h : head->headers) headers.push_back(json::array({h.name, h.value}));
            const uint32_t bodyId = addResource(bridge.resources, kBodyKind, holder);
            reply(json{{"status", head->status},
                       {"statusText", head->statusText},
                       {"url", head->url},
                       {"headers", std::move(headers)},
                       {"rid", bodyId}});
        });
    });

    registerOperation(bridge, "http.fetchReadBody", [&bridge](const json& args, const CallContext&, Reply reply) {
        Result<uint32_t> rid = 0u;
        auto holder = holderArg(bridge, args, kBodyKind, rid);
        if (!rid) return reply(rid.error());
        if (!holder) return reply(fail("invalid response body id " + std::to_string(*rid)));
        const uint32_t bodyId = *rid;
        holder->exchange->readChunk([&bridge, bodyId, reply](Result<BodyChunk> chunk) {
            if (!chunk) {
                closeResource(bridge.resources, bodyId);
                return reply(chunk.error());
            }
            if (chunk->end) {
                closeResource(bridge.resources, bodyId);
                return reply(json(chunkText({}, 1)));
            }
            reply(json(chunkText(chunk->bytes, 0)));
        });
    });

    registerOperation(bridge, "http.fetchCancel", [&bridge](const json& args, const CallContext&, Reply reply) {
        Result<uint32_t> rid = 0u;
        auto holder = holderArg(bridge, args, kRequestKind, rid);
        if (!rid) return reply(rid.error());
        if (!holder) return reply(fail("invalid request id " + std::to_string(*rid)));
        holder->exchange->cancelRequest();
        reply(json());
    });

    registerOperation(bridge, "http.fetchCancelBody", [&bridge](const json& args, const CallContext&, Reply reply) {
        Result<uint32_t> rid = 0u;
        auto holder = holderArg(bridge, args, kBodyKind, rid);
        if (!rid) return reply(rid.error());
        if (!holder) return reply(fail("invalid response body id " + std::to_string(*rid)));
        holder->exchange->cancelBody();
        closeResource(bridge.resources, *rid);
        reply(json());
    });
}

}  // namespace zarn::http
