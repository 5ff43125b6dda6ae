// The bridge's requests: every one is a request of the source (its
// session's cookies, its gate), made on a handle of the thread's own, and
// the time a script waits for one does not count against its time limit.
#include "script/jsbridge.h"

#include <strings.h>

#include <curl/curl.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/JSON.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <nlohmann/json.hpp>

#include "net/httpfetcher.h"
#include "net/sitegate.h"
#include "rules/lenientjson.h"
#include "rules/pagetext.h"
#include "rules/sourcerule.h"
#include "rules/sourceurl.h"
#include "script/bytecodec.h"
#include "script/cryptobox.h"
#include "script/jsengine.h"
#include "script/jsnative.h"
#include "script/jsthread.h"
#include "script/jsvalues.h"
#include "script/scriptcache.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
#include "script/sourcelogin.h"
#include "store/zipreader.h"

namespace {

// The handle of this thread's bridge requests, kept for its connections.
CURL* threadHandle() {
    struct Handle {
        CURL* curl = curl_easy_init();
        ~Handle() {
            if (curl != nullptr) curl_easy_cleanup(curl);
        }
    };
    thread_local Handle handle;
    if (handle.curl == nullptr) throw JsNative::Error("no network handle");
    return handle.curl;
}

const JsEngine& engine() {
    const JsEngine* engine = JsThread::current().call().engine;
    if (engine == nullptr) throw JsNative::Error("no source");
    return *engine;
}

RuleScope* scopeOrNull() { return JsThread::current().call().scope; }

std::string baseUrl() {
    RuleScope* scope = scopeOrNull();
    return scope != nullptr && !scope->baseUrl.empty() ? scope->baseUrl : engine().source().key;
}

// What a request gave a script, or why it gave nothing.
struct Fetched {
    bool ok = false;
    std::string error;
    std::string body;  // decoded text
    std::string raw;   // the bytes as they came
    HttpResponse response;
};

// Runs a request of the source: through its gate, the script's clock
// stopped. A stop of the thread goes on as the integer 2.
Fetched perform(HttpRequest request, const std::string& charset) {
    Fetched fetched;
    request.wantHeaders = true;
    try {
        JsThread::Wait waiting(JsThread::current());
        GateScope passing(request.gate);
        fetched.response = HttpFetcher::fetch(threadHandle(), request);
        fetched.ok = true;
    } catch (int code) {
        if (code == 2) throw;
        fetched.error = "the request failed: " + request.url;
    } catch (const ProxyFailure& e) {
        fetched.error = e.what();
    } catch (const PageRefused&) {
        fetched.error = "the site refused the request: " + request.url;
    }
    if (fetched.ok) {
        fetched.raw = fetched.response.body;
        fetched.body =
            decodeSourcePage(fetched.response.body, charset, fetched.response.contentType);
    }
    return fetched;
}

// An address as the source writes them ("URL,{options}", with scripts and
// templates), asked for as the source's rules ask.
Fetched fetchAddress(const std::string& text) {
    Fetched failed;
    try {
        RuleScope empty;
        RuleScope* scope = scopeOrNull();
        RuleScope& use = scope != nullptr ? *scope : empty;
        const std::string filled = fillAddress(text, use);
        SourceUrl address(filled);
        HttpRequest request = engine().source().connection->request(address, baseUrl());
        if (request.url.empty()) {
            failed.error = "an address that leads nowhere: " + filled;
            return failed;
        }
        return perform(request, address.charset());
    } catch (const ScriptTimeout&) {
        throw;
    } catch (const RuleError& e) {
        failed.error = e.what();
        return failed;
    }
}

std::vector<std::pair<std::string, std::string>> headersFrom(JSContext* cx, JS::CallArgs& args,
                                                             unsigned i) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!JsNative::has(args, i) || args[i].isNull()) return headers;
    std::string json;
    if (args[i].isObject()) {
        JS::RootedValue value(cx, args[i]);
        // JSON.stringify through the engine: a script may give a Map-like
        // object of the prelude or a plain one.
        JS::RootedValue text(cx);
        JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
        JS::RootedValue jsonValue(cx);
        if (!JS_GetProperty(cx, global, "JSON", &jsonValue) || !jsonValue.isObject())
            throw JsNative::Pending();
        JS::RootedObject jsonObject(cx, &jsonValue.toObject());
        JS::RootedValueArray<1> argv(cx);
        argv[0].set(value);
        if (!JS_CallFunctionName(cx, jsonObject, "stringify", argv, &text))
            throw JsNative::Pending();
        if (!JsValues::toText(cx, text, json)) throw JsNative::Pending();
    } else {
        json = JsNative::text(cx, args, i);
    }
    try {
        return parseSourceHeaders(json);
    } catch (const RuleError&) {
        return headers;
    }
}

// The data of a response for the prelude's response objects.
nlohmann::json responseData(const Fetched& fetched, const std::string& url) {
    nlohmann::json data = nlohmann::json::object();
    data["ok"] = fetched.ok;
    data["url"] = fetched.ok && !fetched.response.url.empty() ? fetched.response.url : url;
    if (!fetched.ok) {
        data["body"] = fetched.error;
        data["code"] = 0;
        data["message"] = fetched.error;
        data["headers"] = nlohmann::json::array();
        return data;
    }
    data["body"] = fetched.body;
    data["code"] = fetched.response.status;
    data["message"] = fetched.response.reason;
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : fetched.response.headers)
        headers.push_back(nlohmann::json::array({name, value}));
    data["headers"] = headers;
    return data;
}

bool returnData(JSContext* cx, JS::CallArgs& args, const nlohmann::json& data) {
    JS::RootedString text(
        cx, JsValues::newString(cx, data.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace)));
    return text && JS_ParseJSON(cx, text, args.rval());
}

// __bridge.fetch(address): a request as java.ajax and java.connect make it.
bool fetch(JSContext* cx, JS::CallArgs& args) {
    const std::string address = JsNative::text(cx, args, 0);
    const Fetched fetched = fetchAddress(address);
    if (!fetched.ok) ScriptLog::note(engine().source().name, "ajax(" + address + "): " + fetched.error);
    return returnData(cx, args, responseData(fetched, address));
}

// __bridge.fetchAll(addresses): several at once, each through its gate.
bool fetchAll(JSContext* cx, JS::CallArgs& args) {
    JS::RootedValue list(cx, args.get(0));
    RuleResult addresses;
    if (!JsValues::fromJs(cx, list, addresses)) return false;
    std::vector<std::string> texts = addresses.textList();
    if (!addresses.isList()) texts = {addresses.text()};
    std::vector<HttpRequest> requests(texts.size());
    std::vector<std::string> charsets(texts.size());
    std::vector<Fetched> results(texts.size());
    std::vector<size_t> asked;
    std::vector<HttpRequest> toAsk;
    for (size_t i = 0; i < texts.size(); ++i) {
        try {
            RuleScope empty;
            RuleScope* scope = scopeOrNull();
            SourceUrl address(fillAddress(texts[i], scope != nullptr ? *scope : empty));
            requests[i] = engine().source().connection->request(address, baseUrl());
            charsets[i] = address.charset();
            if (requests[i].url.empty()) {
                results[i].error = "an address that leads nowhere: " + texts[i];
                continue;
            }
            requests[i].wantHeaders = true;
            asked.push_back(i);
            toAsk.push_back(requests[i]);
        } catch (const ScriptTimeout&) {
            throw;
        } catch (const RuleError& e) {
            results[i].error = e.what();
        }
    }
    {
        JsThread::Wait waiting(JsThread::current());
        HttpFetcher::fetchEach(toAsk, 8, [&](size_t k, const HttpResponse* response) {
            Fetched& fetched = results[asked[k]];
            if (response == nullptr) {
                fetched.error = "the request failed: " + toAsk[k].url;
                return;
            }
            fetched.ok = true;
            fetched.response = *response;
            fetched.body = decodeSourcePage(response->body, charsets[asked[k]], response->contentType);
        });
    }
    nlohmann::json all = nlohmann::json::array();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!results[i].ok && results[i].error.empty()) results[i].error = "not asked";
        all.push_back(responseData(results[i], texts[i]));
    }
    return returnData(cx, args, all);
}

// __bridge.request(url, method, body, headers, follow): java.get, java.post
// and java.head, with only the headers given, redirects answered when
// follow is false.
bool request(JSContext* cx, JS::CallArgs& args) {
    HttpRequest request;
    request.url = resolveUrl(baseUrl(), JsNative::text(cx, args, 0));
    if (request.url.empty()) throw JsNative::Error("an address that leads nowhere");
    request.method = JsNative::text(cx, args, 1);
    request.body = JsNative::text(cx, args, 2);
    request.headers = headersFrom(cx, args, 3);
    request.followRedirects = JsNative::flag(cx, args, 4, true);
    const std::shared_ptr<SourceConnection>& connection = engine().source().connection;
    request.cookies = connection->cookies();
    request.gate = connection->gate();
    const Fetched fetched = perform(request, std::string());
    if (!fetched.ok) throw JsNative::Error(fetched.error);
    return returnData(cx, args, responseData(fetched, request.url));
}

std::string cacheKeyOf(const std::string& url) {
    // The key java.cacheFile keeps a file under, as cache.delete(
    // java.md5Encode16(url)) names it.
    return ByteCodec::hexEncode(CryptoBox::digest(url, "MD5")).substr(8, 16);
}

// java.cacheFile(url[, seconds]): the text at an address, asked for once
// and kept (for the seconds given; 0: until it is deleted).
bool cacheFile(JSContext* cx, JS::CallArgs& args) {
    const std::string url = JsNative::text(cx, args, 0);
    const long seconds = JsNative::integer(cx, args, 1, 0);
    const std::string key = cacheKeyOf(url);
    if (std::optional<std::string> kept = ScriptCache::instance().get(key))
        return JsNative::returnText(cx, args, *kept);
    const Fetched fetched = fetchAddress(url);
    if (!fetched.ok || fetched.response.status >= 400)
        throw JsNative::Error("cannot fetch " + url + (fetched.ok ? "" : ": " + fetched.error));
    ScriptCache::instance().put(key, fetched.body, seconds);
    return JsNative::returnText(cx, args, fetched.body);
}

// java.importScript(address): code from an address, kept like cacheFile's.
// Scripts reach no file of the machine: a path is refused.
bool importScript(JSContext* cx, JS::CallArgs& args) {
    const std::string url = JsNative::text(cx, args, 0);
    if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0)
        throw JsNative::Error("importScript takes http(s) addresses only: " + url);
    return cacheFile(cx, args);
}

std::string zipEntry(JSContext* cx, JS::CallArgs& args) {
    const std::string url = JsNative::text(cx, args, 0);
    const std::string path = JsNative::text(cx, args, 1);
    const Fetched fetched = fetchAddress(url);
    if (!fetched.ok || fetched.response.status >= 400)
        throw JsNative::Error("cannot fetch " + url + (fetched.ok ? "" : ": " + fetched.error));
    ZipReader zip(ZipReader::InMemory{}, fetched.raw);
    std::string data;
    constexpr size_t MaxEntryBytes = 64u << 20;
    if (!zip.isOpen() || !zip.read(path, data, MaxEntryBytes))
        throw JsNative::Error("no entry " + path + " in " + url);
    return data;
}

bool getZipStringContent(JSContext* cx, JS::CallArgs& args) {
    const std::string data = zipEntry(cx, args);
    const std::string charset = JsNative::has(args, 2) ? JsNative::text(cx, args, 2) : "UTF-8";
    try {
        return JsNative::returnText(cx, args, ByteCodec::decode(data, charset));
    } catch (const std::invalid_argument& e) {
        throw JsNative::Error(e.what());
    }
}

bool getZipByteArrayContent(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnBytes(cx, args, zipEntry(cx, args));
}

// ---- logins ----

// source.login(): logs in again with the info kept, as a loginCheckJs does
// when it finds the login expired.
bool sourceLogin(JSContext*, JS::CallArgs& args) {
    RuleScope* scope = scopeOrNull();
    if (scope == nullptr) throw JsNative::Error("source.login() cannot run here");
    const SourceLogin login(engine());
    if (login.isScript()) {
        login.loginAgain(*scope);
    } else {
        JsThread::Wait waiting(JsThread::current());
        login.loginAgain(*scope);
    }
    args.rval().setUndefined();
    return true;
}

// __bridge.sourceHeaders(withLogin): the source's headers as a JSON object
// (source.getHeaderMap).
bool sourceHeaders(JSContext* cx, JS::CallArgs& args) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] :
         engine().source().connection->headers(JsNative::flag(cx, args, 0, false)))
        headers[name] = value;
    return JsNative::returnText(cx, args,
                                headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The prelude's maker of response objects, kept in the global for the
// responses a loginCheckJs reads.
constexpr unsigned ResponseMakerSlot = 1;

bool keepResponseMaker(JSContext* cx, JS::CallArgs& args) {
    if (!args.get(0).isObject()) throw JsNative::TypeError("keepResponseMaker takes a function");
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::SetReservedSlot(global, ResponseMakerSlot, args[0]);
    args.rval().setUndefined();
    return true;
}

bool responseObject(JSContext* cx, const ResponseCheck& checked, JS::MutableHandleValue out) {
    nlohmann::json data = nlohmann::json::object();
    data["ok"] = true;
    data["url"] = checked.url;
    data["body"] = checked.text;
    data["code"] = checked.status;
    data["message"] = checked.reason;
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : checked.headers)
        headers.push_back(nlohmann::json::array({name, value}));
    data["headers"] = headers;
    JS::RootedString text(
        cx, JsValues::newString(cx, data.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace)));
    JS::RootedValue parsed(cx);
    if (!text || !JS_ParseJSON(cx, text, &parsed)) return false;
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue maker(cx, JS::GetReservedSlot(global, ResponseMakerSlot));
    if (!maker.isObject()) {
        JS_ReportErrorASCII(cx, "no response objects in this global");
        return false;
    }
    JS::RootedValueArray<1> argv(cx);
    argv[0].set(parsed);
    return JS_CallFunctionValue(cx, nullptr, maker, argv, out);
}

// The headers a loginCheckJs put in java.getHeaderMap(), if it asked for
// the map: the repeat sends them.
void takeHeaderMap(JSContext* cx, JS::HandleValue java, ResponseCheck& checked) {
    if (!java.isObject()) return;
    JS::RootedObject object(cx, &java.toObject());
    JS::RootedValue map(cx);
    bool has = false;
    if (!JS_HasOwnProperty(cx, object, "__headers", &has)) throw JsNative::Pending();
    if (!has) return;
    if (!JS_GetProperty(cx, object, "__headers", &map)) throw JsNative::Pending();
    if (!map.isObject()) return;
    JS::RootedObject headers(cx, &map.toObject());
    JS::Rooted<JS::IdVector> names(cx, JS::IdVector(cx));
    if (!JS_Enumerate(cx, headers, &names)) throw JsNative::Pending();
    std::vector<std::pair<std::string, std::string>> taken;
    JS::RootedValue name(cx), value(cx);
    for (size_t i = 0; i < names.length(); ++i) {
        std::string n, v;
        if (!JS_IdToValue(cx, names[i], &name) || !JsValues::toText(cx, name, n) ||
            !JS_GetPropertyById(cx, headers, names[i], &value) || !JsValues::toText(cx, value, v))
            throw JsNative::Pending();
        taken.emplace_back(n, v);
    }
    checked.requestHeaders = taken;
}

// java.getStrResponse() in a loginCheckJs: the page asked for again, with
// the headers of now (a new login's, and those put in java.getHeaderMap()).
bool getStrResponse(JSContext* cx, JS::CallArgs& args) {
    RuleScope* scope = scopeOrNull();
    if (scope == nullptr || scope->checking == nullptr)
        throw JsNative::Error("no request to repeat here");
    ResponseCheck& checked = *scope->checking;
    takeHeaderMap(cx, args.thisv(), checked);
    {
        JsThread::Wait waiting(JsThread::current());
        checked.askAgain(checked);
    }
    return responseObject(cx, checked, args.rval());
}

// java.initUrl(): the readers' app works the address out anew; here every
// repeat does.
bool initUrl(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec CheckFunctions[] = {
    JS_FN("getStrResponse", JsNative::wrap<getStrResponse>, 0, 0),
    JS_FN("getResponse", JsNative::wrap<getStrResponse>, 0, 0),
    JS_FN("initUrl", JsNative::wrap<initUrl>, 0, 0),
    JS_FS_END};

}  // namespace

bool JsBridge::bindCheck(JSContext* cx, JS::HandleObject scope, const ResponseCheck& checked) {
    JS::RootedValue response(cx);
    if (!responseObject(cx, checked, &response) ||
        !JS_DefineProperty(cx, scope, "result", response, JSPROP_ENUMERATE))
        return false;
    // `java` of a check is the request's own, as in the readers' app: the
    // bridge's, and the repeat of the request.
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue java(cx);
    if (!JS_GetProperty(cx, global, "java", &java) || !java.isObject()) return false;
    JS::RootedObject bridge(cx, &java.toObject());
    JS::RootedObject own(cx, JS_NewObjectWithGivenProto(cx, nullptr, bridge));
    if (!own || !JS_DefineFunctions(cx, own, CheckFunctions)) return false;
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : checked.requestHeaders)
        headers.push_back(nlohmann::json::array({name, value}));
    JS::RootedString text(
        cx, JsValues::newString(cx, headers.dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace)));
    JS::RootedValue parsed(cx);
    return text && JS_ParseJSON(cx, text, &parsed) &&
           JS_DefineProperty(cx, own, "__requestHeaders", parsed, 0) &&
           JS_DefineProperty(cx, scope, "java", own, JSPROP_ENUMERATE);
}

const JSFunctionSpec JsBridge::LoginFunctions[] = {
    JS_FN("login", JsNative::wrap<sourceLogin>, 0, 0),
    JS_FS_END};

const JSFunctionSpec JsBridge::NetFunctions[] = {
    JS_FN("cacheFile", JsNative::wrap<cacheFile>, 1, 0),
    JS_FN("importScript", JsNative::wrap<importScript>, 1, 0),
    JS_FN("getZipStringContent", JsNative::wrap<getZipStringContent>, 2, 0),
    JS_FN("getZipByteArrayContent", JsNative::wrap<getZipByteArrayContent>, 2, 0),
    JS_FS_END};

const JSFunctionSpec JsBridge::HiddenNetFunctions[] = {
    JS_FN("fetch", JsNative::wrap<fetch>, 1, 0),
    JS_FN("fetchAll", JsNative::wrap<fetchAll>, 1, 0),
    JS_FN("request", JsNative::wrap<request>, 5, 0),
    JS_FN("keepResponseMaker", JsNative::wrap<keepResponseMaker>, 1, 0),
    JS_FN("sourceHeaders", JsNative::wrap<sourceHeaders>, 1, 0),
    JS_FS_END};

bool JsBridge::loadJsLib(JSContext* cx, const JsEngine& engine) {
    const std::string& lib = engine.source().jsLib;
    if (lib.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    std::vector<std::pair<std::string, std::string>> parts;  // (name, code)
    nlohmann::json addresses;
    try {
        addresses = parseLenientJson(lib);
    } catch (const LenientJsonError&) {
    }
    if (addresses.is_object()) {
        for (const auto& [name, address] : addresses.items()) {
            if (!address.is_string()) continue;
            const std::string url = address.get<std::string>();
            const std::string key = cacheKeyOf(url);
            std::optional<std::string> code = ScriptCache::instance().get(key);
            if (!code) {
                const Fetched fetched = fetchAddress(url);
                if (!fetched.ok || fetched.response.status >= 400) {
                    JS_ReportErrorUTF8(cx, "jsLib %s cannot be fetched from %s", name.c_str(),
                                       url.c_str());
                    return false;
                }
                ScriptCache::instance().put(key, fetched.body);
                code = fetched.body;
            }
            parts.emplace_back(name, *code);
        }
    } else {
        parts.emplace_back("jsLib", lib);
    }
    for (const auto& [name, code] : parts) {
        JS::CompileOptions options(cx);
        options.setFileAndLine(name.c_str(), 1);
        JS::SourceText<mozilla::Utf8Unit> text;
        JS::RootedValue ignored(cx);
        if (!text.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed) ||
            !JS::Evaluate(cx, options, text, &ignored))
            return false;
    }
    return true;
}
