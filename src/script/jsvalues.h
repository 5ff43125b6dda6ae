#pragma once

#include <string>

#include <js/TypeDecls.h>

#include "rules/rulevalue.h"

// Values between the rules and scripts, and the bridge's arguments.
//
// To a script: a text is a string, an element of a page a Jsoup-like
// element (JsElements), a JSON value the JavaScript value it writes, a list
// an array (that also behaves like a Java list: size(), get(i), toArray()).
// From a script: null and undefined are nothing, a string a text, a number
// its text (whole numbers without decimals), an array a list, an element
// an element, any other object its JSON.
//
// The functions that take a context return false with a pending exception
// when the engine fails.
class JsValues {
public:
    // UTF-8 as a string; bytes that are not UTF-8 read as U+FFFD, as a
    // Java host decodes them.
    static JSString* newString(JSContext* cx, const std::string& utf8);
    static bool setString(JSContext* cx, const std::string& utf8, JS::MutableHandleValue out);
    // A value as the bridge reads a text argument: strings as they are,
    // null and undefined as "", whole numbers without decimals, anything
    // else by its toString().
    static bool toText(JSContext* cx, JS::HandleValue value, std::string& out);

    static bool toJs(JSContext* cx, const RuleValue& value, JS::MutableHandleValue out);
    static bool toJs(JSContext* cx, const RuleResult& result, JS::MutableHandleValue out);
    static bool fromJs(JSContext* cx, JS::HandleValue value, RuleResult& out);

    // Java's byte[]: an Int8Array. On the way in any typed array, an array
    // of numbers (each taken modulo 256) or a string (its UTF-8) is bytes.
    static JSObject* newBytes(JSContext* cx, const std::string& bytes);
    static bool isBytes(JSContext* cx, JS::HandleValue value);
    static bool toBytes(JSContext* cx, JS::HandleValue value, std::string& out);

    // A whole number as Java prints a long, anything else as JavaScript does.
    static std::string numberText(double number);
};
