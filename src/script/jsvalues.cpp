#include "script/jsvalues.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <nlohmann/json.hpp>

#include "script/jselements.h"

JSString* JsValues::newString(JSContext* cx, const std::string& utf8) {
    size_t length = 0;
    JS::TwoByteCharsZ chars = JS::LossyUTF8CharsToNewTwoByteCharsZ(
        cx, JS::UTF8Chars(utf8.data(), utf8.size()), &length, js::MallocArena);
    if (!chars) return nullptr;
    JS::UniqueTwoByteChars owned(chars.get());
    return JS_NewUCString(cx, std::move(owned), length);
}

bool JsValues::setString(JSContext* cx, const std::string& utf8, JS::MutableHandleValue out) {
    JSString* string = newString(cx, utf8);
    if (string == nullptr) return false;
    out.setString(string);
    return true;
}

std::string JsValues::numberText(double number) {
    if (std::isfinite(number) && number == std::floor(number)) {
        // As the readers' app prints a whole number: all its digits.
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", number == 0 ? 0.0 : number);
        return text;
    }
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", number);
    // The shortest text that reads back as the same number, as JavaScript
    // prints it.
    for (int digits = 1; digits <= 17; ++digits) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, number);
        if (std::strtod(shorter, nullptr) == number) return shorter;
    }
    return text;
}

bool JsValues::toText(JSContext* cx, JS::HandleValue value, std::string& out) {
    if (value.isNullOrUndefined()) {
        out.clear();
        return true;
    }
    if (value.isNumber()) {
        out = numberText(value.toNumber());
        return true;
    }
    JS::RootedString string(cx, JS::ToString(cx, value));
    if (!string) return false;
    JSLinearString* linear = JS_EnsureLinearString(cx, string);
    if (linear == nullptr) return false;
    out.assign(JS::GetDeflatedUTF8StringLength(linear), '\0');
    JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
    return true;
}

namespace {

bool parseJson(JSContext* cx, const std::string& json, JS::MutableHandleValue out) {
    JS::RootedString text(cx, JsValues::newString(cx, json));
    return text && JS_ParseJSON(cx, text, out);
}

bool collectUtf16(const char16_t* buffer, uint32_t length, void* data) {
    static_cast<std::u16string*>(data)->append(buffer, length);
    return true;
}

// An object (not an array, element or function) as JSON text; false with
// nothing pending when it has none (a cycle, a function alone).
bool stringify(JSContext* cx, JS::HandleValue value, std::string& out) {
    JS::RootedValue copy(cx, value);
    std::u16string json;
    if (!JS_Stringify(cx, &copy, nullptr, JS::NullHandleValue, collectUtf16, &json)) return false;
    JS::RootedString string(cx, JS_NewUCStringCopyN(cx, json.data(), json.size()));
    JS::RootedValue text(cx, JS::StringValue(string));
    return string && JsValues::toText(cx, text, out);
}

RuleValue jsonValue(const std::string& text) {
    auto root = std::make_shared<nlohmann::json>(nlohmann::json::parse(text, nullptr, false));
    if (root->is_discarded()) return RuleValue::text(text);
    return RuleValue::json(root, root.get());
}

}  // namespace

bool JsValues::toJs(JSContext* cx, const RuleValue& value, JS::MutableHandleValue out) {
    switch (value.kind()) {
        case RuleValue::Kind::Text:
            return setString(cx, value.asText(), out);
        case RuleValue::Kind::Element: {
            JSObject* element = JsElements::wrap(cx, value.document(), value.node());
            if (element == nullptr) return false;
            out.setObject(*element);
            return true;
        }
        case RuleValue::Kind::Json: {
            const nlohmann::json* json = value.jsonValue();
            if (json == nullptr || json->is_null()) {
                out.setNull();
                return true;
            }
            if (json->is_string()) return setString(cx, json->get<std::string>(), out);
            return parseJson(cx, json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             out);
        }
        case RuleValue::Kind::Match: {
            JS::RootedValueVector groups(cx);
            JS::RootedValue group(cx);
            for (const std::string& text : value.groups())
                if (!setString(cx, text, &group) || !groups.append(group)) return false;
            JSObject* array = JS::NewArrayObject(cx, groups);
            if (array == nullptr) return false;
            out.setObject(*array);
            return true;
        }
    }
    out.setNull();
    return true;
}

bool JsValues::toJs(JSContext* cx, const RuleResult& result, JS::MutableHandleValue out) {
    switch (result.shape()) {
        case RuleResult::Shape::Nothing:
            out.setNull();
            return true;
        case RuleResult::Shape::One:
            return toJs(cx, result.items().front(), out);
        case RuleResult::Shape::List: {
            JS::RootedValueVector items(cx);
            JS::RootedValue item(cx);
            for (const RuleValue& value : result.items())
                if (!toJs(cx, value, &item) || !items.append(item)) return false;
            JSObject* array = JS::NewArrayObject(cx, items);
            if (array == nullptr) return false;
            out.setObject(*array);
            return true;
        }
    }
    return true;
}

namespace {

bool oneFromJs(JSContext* cx, JS::HandleValue value, RuleValue& out, bool& nothing) {
    nothing = false;
    if (value.isNullOrUndefined()) {
        nothing = true;
        return true;
    }
    if (value.isObject()) {
        JS::RootedObject object(cx, &value.toObject());
        if (JsElements::unwrap(object, out)) return true;
        bool response = false;
        if (!JS_HasOwnProperty(cx, object, "__javaResponse", &response)) return false;
        if (!response && !JS_ObjectIsFunction(object) && !JsValues::isBytes(cx, value)) {
            std::string json;
            if (stringify(cx, value, json)) {
                out = jsonValue(json);
                return true;
            }
            if (JS_IsExceptionPending(cx)) return false;
        }
    }
    std::string text;
    if (!JsValues::toText(cx, value, text)) return false;
    out = RuleValue::text(text);
    return true;
}

}  // namespace

bool JsValues::fromJs(JSContext* cx, JS::HandleValue value, RuleResult& out) {
    bool isArray = false;
    if (value.isObject() && !JS::IsArrayObject(cx, value, &isArray)) return false;
    if (isArray) {
        JS::RootedObject array(cx, &value.toObject());
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, array, &length)) return false;
        std::vector<RuleValue> items;
        items.reserve(length);
        JS::RootedValue item(cx);
        for (uint32_t i = 0; i < length; ++i) {
            if (!JS_GetElement(cx, array, i, &item)) return false;
            RuleValue converted;
            bool nothing = false;
            if (!oneFromJs(cx, item, converted, nothing)) return false;
            if (!nothing) items.push_back(std::move(converted));
        }
        out = RuleResult::list(std::move(items));
        return true;
    }
    RuleValue converted;
    bool nothing = false;
    if (!oneFromJs(cx, value, converted, nothing)) return false;
    out = nothing ? RuleResult() : RuleResult::one(std::move(converted));
    return true;
}

JSObject* JsValues::newBytes(JSContext* cx, const std::string& bytes) {
    JS::RootedObject array(cx, JS_NewInt8Array(cx, bytes.size()));
    if (!array) return nullptr;
    if (!bytes.empty()) {
        JS::AutoCheckCannotGC nogc;
        bool shared = false;
        int8_t* data = JS_GetInt8ArrayData(array, &shared, nogc);
        std::memcpy(data, bytes.data(), bytes.size());
    }
    return array;
}

bool JsValues::isBytes(JSContext* cx, JS::HandleValue value) {
    (void)cx;
    return value.isObject() && js::UnwrapArrayBufferView(&value.toObject()) != nullptr;
}

bool JsValues::toBytes(JSContext* cx, JS::HandleValue value, std::string& out) {
    out.clear();
    if (value.isObject()) {
        JS::RootedObject object(cx, &value.toObject());
        if (JSObject* view = js::UnwrapArrayBufferView(object)) {
            JS::AutoCheckCannotGC nogc;
            bool shared = false;
            const size_t length = JS_GetArrayBufferViewByteLength(view);
            const char* data = static_cast<const char*>(JS_GetArrayBufferViewData(view, &shared, nogc));
            if (length > 0 && data != nullptr) out.assign(data, length);
            return true;
        }
        bool isArray = false;
        if (!JS::IsArrayObject(cx, object, &isArray)) return false;
        if (isArray) {
            uint32_t length = 0;
            if (!JS::GetArrayLength(cx, object, &length)) return false;
            out.reserve(length);
            JS::RootedValue item(cx);
            for (uint32_t i = 0; i < length; ++i) {
                int32_t number = 0;
                if (!JS_GetElement(cx, object, i, &item) || !JS::ToInt32(cx, item, &number))
                    return false;
                out.push_back(static_cast<char>(number));
            }
            return true;
        }
    }
    return toText(cx, value, out);
}
