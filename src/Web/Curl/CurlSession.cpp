#include "Web/Curl/CurlSession.h"

#include <curl/curl.h>

#include <algorithm>

#include "Base/Clock.h"
#include "Base/Completion.h"
#include "Localization/L10n.h"
#include "Net/IPv4Address.h"

namespace nimbrel {
namespace {

template <class T, auto release>
using Owned = std::unique_ptr<T, decltype([](T* handle) { release(handle); })>;
using ParsedURL = Owned<CURLU, curl_url_cleanup>;
using HeaderList = Owned<curl_slist, curl_slist_free_all>;

/// How often a waiting transfer looks at its time limit and at the session.
constexpr int pollMilliseconds = 50;

[[noreturn]] void fail(CURLcode code) {
    throw HTTPError(curl_easy_strerror(code));
}

void check(CURLcode code) {
    if (code != CURLE_OK) fail(code);
}

ParsedURL parseURL(const std::string& text) {
    ParsedURL url(curl_url());
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) fail(CURLE_URL_MALFORMAT);
    return url;
}

std::string part(const ParsedURL& url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK) fail(CURLE_URL_MALFORMAT);
    return Text::lowercased(Owned<char, curl_free>(text).get());
}

bool isLoopback(const std::string& host) {
    auto address = IPv4Address::parse(host);
    return address ? address->isLoopback() : host == "localhost" || host == "[::1]";
}

/// Device ids and entity tags come from outside: a line break in one would smuggle in further headers.
const std::string& singleLine(const std::string& text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw HTTPError(tr("В заголовке запроса недопустимый знак"));
    }
    return text;
}

HeaderList headerList(const HTTPHeaders& headers) {
    HeaderList list(curl_slist_append(nullptr, "Expect:"));
    for (const auto& [name, value] : headers) {
        // libcurl reads "Name:" as "leave it out"; an empty value is written with a semicolon.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        if (!list || !curl_slist_append(list.get(), singleLine(line).c_str())) fail(CURLE_OUT_OF_MEMORY);
    }
    return list;
}

/// One request and its reply.
class Transfer {
public:
    Transfer(const HTTPRequest& request, const HTTPSessionOptions& options)
        : url(parseURL(request.url)), headers(headerList(request.headers)), stallLimit(options.requestTimeout) {
        if (!easy || !multi) fail(CURLE_FAILED_INIT);
        setDestination();
        setContent(request);
        set(CURLOPT_USERAGENT, singleLine(options.userAgent).c_str());
        Seconds limit = std::min(request.timeout, options.resourceTimeout.value_or(request.timeout));
        set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(limit * 1000)));
        set(CURLOPT_NOSIGNAL, 1L);
        // Leaves a name lookup to end by itself. Waiting for a silent resolver would outlast every time limit.
        set(CURLOPT_QUICK_EXIT, 1L);
        set(CURLOPT_WRITEFUNCTION, &Transfer::receive);
        set(CURLOPT_WRITEDATA, &body);
        if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) fail(CURLE_FAILED_INIT);
    }
    Transfer(const Transfer&) = delete;
    ~Transfer() { curl_multi_remove_handle(multi.get(), easy.get()); }

    HTTPResponse run(const std::atomic<bool>& cancelled) {
        Deadline stall(stallLimit);
        for (curl_off_t moved = 0; advance();) {
            if (cancelled) fail(CURLE_ABORTED_BY_CALLBACK);
            if (bytesMoved() != moved) stall = Deadline(stallLimit);
            moved = bytesMoved();
            if (stall.expired()) fail(CURLE_OPERATION_TIMEDOUT);
            curl_multi_poll(multi.get(), nullptr, 0, pollMilliseconds, nullptr);
        }
        int queued = 0;
        const CURLMsg* end = curl_multi_info_read(multi.get(), &queued);
        CURLcode result = end ? end->data.result : CURLE_RECV_ERROR;
        check(result == CURLE_WRITE_ERROR ? CURLE_FILESIZE_EXCEEDED : result);
        return {static_cast<int>(info<long>(CURLINFO_RESPONSE_CODE)), std::move(body), replyHeaders()};
    }

private:
    template <class Value>
    void set(CURLoption option, Value value) {
        check(curl_easy_setopt(easy.get(), option, value));
    }

    template <class Value>
    Value info(CURLINFO which) const {
        Value value{};
        check(curl_easy_getinfo(easy.get(), which, &value));
        return value;
    }

    void setDestination() {
        std::string scheme = part(url, CURLUPART_SCHEME);
        bool local = isLoopback(part(url, CURLUPART_HOST));
        if (scheme != "https" && !(scheme == "http" && local)) {
            throw HTTPError(tr("Адрес сайта должен начинаться с https://"));
        }
        set(CURLOPT_CURLU, url.get());
        // A proxy named in the environment would carry the plain text off this machine.
        if (local) set(CURLOPT_NOPROXY, "*");
    }

    void setContent(const HTTPRequest& request) {
        set(CURLOPT_CUSTOMREQUEST, singleLine(request.method).c_str());
        set(CURLOPT_HTTPHEADER, headers.get());
        if (!request.body) return;
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        set(CURLOPT_COPYPOSTFIELDS, request.body->data());
    }

    /// False once the transfer is over.
    bool advance() {
        int running = 0;
        return curl_multi_perform(multi.get(), &running) == CURLM_OK && running > 0;
    }

    curl_off_t bytesMoved() const {
        return info<curl_off_t>(CURLINFO_SIZE_UPLOAD_T) + info<long>(CURLINFO_HEADER_SIZE) +
               info<curl_off_t>(CURLINFO_SIZE_DOWNLOAD_T);
    }

    HTTPHeaders replyHeaders() const {
        HTTPHeaders found;
        for (curl_header* each = nullptr; (each = curl_easy_nextheader(easy.get(), CURLH_HEADER, -1, each));) {
            found.emplace_back(each->name, each->value);
        }
        return found;
    }

    static std::size_t receive(char* data, std::size_t, std::size_t count, void* target) noexcept {
        auto& received = *static_cast<std::string*>(target);
        if (received.size() + count > CurlSession::maximumReplySize) return 0;
        received.append(data, count);
        return count;
    }

    ParsedURL url;
    HeaderList headers;
    Seconds stallLimit;
    std::string body;
    Owned<CURL, curl_easy_cleanup> easy{curl_easy_init()};
    Owned<CURLM, curl_multi_cleanup> multi{curl_multi_init()};
};

} // namespace

Task<HTTPResponse> CurlSession::send(HTTPRequest request) {
    return offload(&transfers, [this, request = std::move(request)] {
        static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
        check(initialised);
        return Transfer(request, options).run(closing);
    });
}

} // namespace nimbrel
