#pragma once

#include <js/PropertySpec.h>
#include <js/TypeDecls.h>

#include "rules/rulevalue.h"

class JsEngine;
struct ResponseCheck;
struct RuleScope;

// The bridge: everything a book source's scripts reach besides the
// language itself, with the names, arguments and results of the readers'
// app's documented helpers. Per global: `java` (requests, rules, text and
// bytes, hashes and ciphers, the log), `source`, `cookie` and `cache`, and
// a hidden object of helpers the prelude's Java classes are built on. Per
// evaluation: result, baseUrl, src, key, page, book, chapter, title and
// nextChapterUrl in the evaluation's own scope.
class JsBridge {
public:
    // In the current realm, on its global.
    static bool define(JSContext* cx, JS::HandleObject global, const JsEngine& engine);
    static bool bind(JSContext* cx, JS::HandleObject scope, const RuleResult& input,
                     RuleScope& ruleScope);
    // What a loginCheckJs sees besides: the response as `result`, and a
    // `java` that can ask for the page again (jsbridge_net.cpp).
    static bool bindCheck(JSContext* cx, JS::HandleObject scope, const ResponseCheck& checked);
    // Runs the source's jsLib in the current global: its code, or the code
    // at each address of a JSON object of name → address (fetched through
    // the source once and kept in the script cache).
    static bool loadJsLib(JSContext* cx, const JsEngine& engine);

    // The parts of `java`, each in the file of what it does.
    static const JSFunctionSpec RuleFunctions[];     // jsbridge.cpp
    static const JSFunctionSpec NetFunctions[];      // jsbridge_net.cpp
    static const JSFunctionSpec TextFunctions[];     // jsbridge_text.cpp
    static const JSFunctionSpec CookieFunctions[];   // jsbridge_store.cpp
    static const JSFunctionSpec CacheFunctions[];    // jsbridge_store.cpp
    static const JSFunctionSpec LoginFunctions[];    // jsbridge_net.cpp, on source
    // What the prelude builds the rest of `java` and the Java classes on.
    static const JSFunctionSpec HiddenFunctions[];     // jsbridge_text.cpp
    static const JSFunctionSpec HiddenNetFunctions[];  // jsbridge_net.cpp
};
