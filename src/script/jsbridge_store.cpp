// The bridge's `cookie` (the source's cookie jar) and `cache` (ScriptCache).
#include "script/jsbridge.h"

#include <jsapi.h>

#include "net/cookiejar.h"
#include "script/jsengine.h"
#include "script/jsnative.h"
#include "script/jsthread.h"
#include "script/scriptcache.h"
#include "script/sourceconnection.h"

namespace {

CookieJar& jar() {
    const JsEngine* engine = JsThread::current().call().engine;
    if (engine == nullptr) throw JsNative::Error("no source");
    return *engine->source().connection->cookies();
}

bool getCookie(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, jar().cookieHeaderFor(JsNative::text(cx, args, 0)));
}

bool getKey(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(
        cx, args, jar().value(JsNative::text(cx, args, 0), JsNative::text(cx, args, 1)));
}

bool setCookie(JSContext* cx, JS::CallArgs& args) {
    jar().set(JsNative::text(cx, args, 0), JsNative::text(cx, args, 1));
    args.rval().setUndefined();
    return true;
}

bool replaceCookie(JSContext* cx, JS::CallArgs& args) {
    const std::string url = JsNative::text(cx, args, 0);
    jar().removeFor(url);
    jar().set(url, JsNative::text(cx, args, 1));
    args.rval().setUndefined();
    return true;
}

bool removeCookie(JSContext* cx, JS::CallArgs& args) {
    jar().removeFor(JsNative::text(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

bool returnKept(JSContext* cx, JS::CallArgs& args, const std::optional<std::string>& kept) {
    if (!kept) {
        args.rval().setNull();
        return true;
    }
    return JsNative::returnText(cx, args, *kept);
}

bool cachePut(JSContext* cx, JS::CallArgs& args) {
    ScriptCache::instance().put(JsNative::text(cx, args, 0), JsNative::text(cx, args, 1),
                                JsNative::integer(cx, args, 2, 0));
    args.rval().setUndefined();
    return true;
}

bool cacheGet(JSContext* cx, JS::CallArgs& args) {
    return returnKept(cx, args, ScriptCache::instance().get(JsNative::text(cx, args, 0)));
}

bool cacheDelete(JSContext* cx, JS::CallArgs& args) {
    ScriptCache::instance().remove(JsNative::text(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

bool putMemory(JSContext* cx, JS::CallArgs& args) {
    ScriptCache::instance().putMemory(JsNative::text(cx, args, 0), JsNative::text(cx, args, 1));
    args.rval().setUndefined();
    return true;
}

bool getMemory(JSContext* cx, JS::CallArgs& args) {
    return returnKept(cx, args, ScriptCache::instance().getMemory(JsNative::text(cx, args, 0)));
}

bool deleteMemory(JSContext* cx, JS::CallArgs& args) {
    ScriptCache::instance().removeMemory(JsNative::text(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

}  // namespace

const JSFunctionSpec JsBridge::CookieFunctions[] = {
    JS_FN("getCookie", JsNative::wrap<getCookie>, 1, 0),
    JS_FN("getKey", JsNative::wrap<getKey>, 2, 0),
    JS_FN("setCookie", JsNative::wrap<setCookie>, 2, 0),
    JS_FN("replaceCookie", JsNative::wrap<replaceCookie>, 2, 0),
    JS_FN("removeCookie", JsNative::wrap<removeCookie>, 1, 0),
    JS_FS_END};

const JSFunctionSpec JsBridge::CacheFunctions[] = {
    JS_FN("put", JsNative::wrap<cachePut>, 3, 0),
    JS_FN("get", JsNative::wrap<cacheGet>, 1, 0),
    JS_FN("delete", JsNative::wrap<cacheDelete>, 1, 0),
    JS_FN("putFile", JsNative::wrap<cachePut>, 3, 0),
    JS_FN("getFile", JsNative::wrap<cacheGet>, 1, 0),
    JS_FN("putMemory", JsNative::wrap<putMemory>, 2, 0),
    JS_FN("getFromMemory", JsNative::wrap<getMemory>, 1, 0),
    JS_FN("deleteMemory", JsNative::wrap<deleteMemory>, 1, 0),
    JS_FS_END};
