#include "script/jsnative.h"

#include <new>

#include <js/Array.h>
#include <js/Conversions.h>
#include <jsapi.h>

#include "net/httpfetcher.h"
#include "rules/sourcerule.h"
#include "script/jsthread.h"
#include "script/jsvalues.h"

bool JsNative::fail(JSContext* cx) noexcept {
    try {
        throw;
    } catch (const Pending&) {
    } catch (int code) {
        if (code == 2) {
            // The thread is asked to stop: the script ends, uncaught.
            JsThread::current().endScript(JsThread::End::Stopped);
            JS_ClearPendingException(cx);
        } else {
            JS_ReportErrorASCII(cx, "the request failed");
        }
    } catch (const ScriptTimeout&) {
        JsThread::current().endScript(JsThread::End::TimedOut);
        JS_ClearPendingException(cx);
    } catch (const PageRefused&) {
        JS_ReportErrorASCII(cx, "the site refused the request (a challenge or throttle page)");
    } catch (const std::bad_alloc&) {
        JS_ReportOutOfMemory(cx);
    } catch (const std::exception& e) {
        JS_ReportErrorUTF8(cx, "%s", e.what());
    } catch (...) {
        JS_ReportErrorASCII(cx, "an unknown failure in the bridge");
    }
    return false;
}

std::string JsNative::text(JSContext* cx, JS::CallArgs& args, unsigned i) {
    std::string out;
    if (args.length() <= i) return out;
    if (!JsValues::toText(cx, args[i], out)) throw Pending();
    return out;
}

long JsNative::integer(JSContext* cx, JS::CallArgs& args, unsigned i, long fallback) {
    if (!has(args, i) || args[i].isNull()) return fallback;
    double value = 0;
    if (!JS::ToNumber(cx, args[i], &value)) throw Pending();
    if (!(value == value)) return fallback;
    if (value > 9.2e18) return static_cast<long>(9.2e18);
    if (value < -9.2e18) return static_cast<long>(-9.2e18);
    return static_cast<long>(value);
}

double JsNative::number(JSContext* cx, JS::CallArgs& args, unsigned i, double fallback) {
    if (!has(args, i) || args[i].isNull()) return fallback;
    double value = 0;
    if (!JS::ToNumber(cx, args[i], &value)) throw Pending();
    return value;
}

bool JsNative::flag(JSContext* cx, JS::CallArgs& args, unsigned i, bool fallback) {
    (void)cx;
    if (!has(args, i)) return fallback;
    return JS::ToBoolean(args[i]);
}

std::string JsNative::bytes(JSContext* cx, JS::CallArgs& args, unsigned i) {
    std::string out;
    if (args.length() <= i) return out;
    if (!JsValues::toBytes(cx, args[i], out)) throw Pending();
    return out;
}

bool JsNative::returnText(JSContext* cx, JS::CallArgs& args, const std::string& utf8) {
    return JsValues::setString(cx, utf8, args.rval());
}

bool JsNative::returnTexts(JSContext* cx, JS::CallArgs& args, const std::vector<std::string>& texts) {
    JS::RootedValueVector items(cx);
    JS::RootedValue item(cx);
    for (const std::string& text : texts)
        if (!JsValues::setString(cx, text, &item) || !items.append(item)) return false;
    JSObject* array = JS::NewArrayObject(cx, items);
    if (array == nullptr) return false;
    args.rval().setObject(*array);
    return true;
}

bool JsNative::returnBytes(JSContext* cx, JS::CallArgs& args, const std::string& bytes) {
    JSObject* array = JsValues::newBytes(cx, bytes);
    if (array == nullptr) return false;
    args.rval().setObject(*array);
    return true;
}
