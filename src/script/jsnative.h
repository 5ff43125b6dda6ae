#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <js/CallArgs.h>
#include <js/TypeDecls.h>

// What the bridge's native functions share: reading their arguments,
// giving back their results, and the wall that keeps C++ exceptions out of
// the engine. A C++ exception must never unwind through SpiderMonkey's
// frames: wrap<>() turns every one into a JavaScript error the script may
// catch, but a stop of the thread and a script's time running out end the
// whole script, uncaught.
class JsNative {
public:
    // Becomes an Error in the script, with this message.
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct TypeError : Error {
        using Error::Error;
    };
    // An exception is pending in the engine already.
    struct Pending {};

    template <bool (*Impl)(JSContext*, JS::CallArgs&)>
    static bool wrap(JSContext* cx, unsigned argc, JS::Value* vp) noexcept {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        try {
            return Impl(cx, args);
        } catch (...) {
            return fail(cx);
        }
    }
    // What a caught exception (the current one) becomes; always false.
    static bool fail(JSContext* cx) noexcept;

    // Argument i as text (missing: ""), a whole number, a number, a flag,
    // bytes (any byte array, or a text's UTF-8). Throw Pending when the
    // conversion fails in the engine.
    static std::string text(JSContext* cx, JS::CallArgs& args, unsigned i);
    static long integer(JSContext* cx, JS::CallArgs& args, unsigned i, long fallback = 0);
    static double number(JSContext* cx, JS::CallArgs& args, unsigned i, double fallback = 0);
    static bool flag(JSContext* cx, JS::CallArgs& args, unsigned i, bool fallback = false);
    static std::string bytes(JSContext* cx, JS::CallArgs& args, unsigned i);
    static bool has(JS::CallArgs& args, unsigned i) {
        return args.length() > i && !args[i].isUndefined();
    }

    static bool returnText(JSContext* cx, JS::CallArgs& args, const std::string& utf8);
    static bool returnTexts(JSContext* cx, JS::CallArgs& args,
                            const std::vector<std::string>& texts);
    static bool returnBytes(JSContext* cx, JS::CallArgs& args, const std::string& bytes);
};
