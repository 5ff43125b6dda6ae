// The bridge's text and bytes, hashes and ciphers: natives over the
// program's codecs and OpenSSL, on which the prelude builds the helpers of
// `java` with the readers' app's names and the Java classes.
#include "script/jsbridge.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <jsapi.h>
#include <wx/filefn.h>

#include "net/cthread.h"
#include "rules/htmldocument.h"
#include "script/bytecodec.h"
#include "script/chapternumbers.h"
#include "script/cryptobox.h"
#include "script/javatimeformat.h"
#include "script/jselements.h"
#include "script/jsnative.h"
#include "script/jsthread.h"
#include "script/symmetriccipher.h"
#include "store/datafolder.h"
#include "store/textfile.h"
#include "text/chineseconverter.h"
#include "text/gbk.h"

namespace {

// A codec's refusal (a charset it does not know, bad Base64 or hex) as the
// script's error.
template <typename Work>
auto refusedAsError(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::invalid_argument& e) {
        throw JsNative::Error(e.what());
    }
}

std::string charsetArg(JSContext* cx, JS::CallArgs& args, unsigned i) {
    return JsNative::has(args, i) && !args[i].isNull() ? JsNative::text(cx, args, i) : "UTF-8";
}

bool toBytes(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    const std::string charset = charsetArg(cx, args, 1);
    return JsNative::returnBytes(cx, args,
                                 refusedAsError([&] { return ByteCodec::encode(text, charset); }));
}

bool toText(JSContext* cx, JS::CallArgs& args) {
    const std::string bytes = JsNative::bytes(cx, args, 0);
    const std::string charset = charsetArg(cx, args, 1);
    return JsNative::returnText(cx, args,
                                refusedAsError([&] { return ByteCodec::decode(bytes, charset); }));
}

bool base64ToBytes(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::bytes(cx, args, 0);
    const int flags = static_cast<int>(JsNative::integer(cx, args, 1, 0));
    return JsNative::returnBytes(
        cx, args, refusedAsError([&] { return ByteCodec::base64Decode(text, flags); }));
}

bool bytesToBase64(JSContext* cx, JS::CallArgs& args) {
    const std::string bytes = JsNative::bytes(cx, args, 0);
    const int flags = static_cast<int>(JsNative::integer(cx, args, 1, 0));
    return JsNative::returnText(cx, args, ByteCodec::base64Encode(bytes, flags));
}

bool hexToBytes(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    return JsNative::returnBytes(cx, args,
                                 refusedAsError([&] { return ByteCodec::hexDecode(text); }));
}

bool bytesToHex(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, ByteCodec::hexEncode(JsNative::bytes(cx, args, 0)));
}

bool urlEncode(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    const std::string charset = charsetArg(cx, args, 1);
    return JsNative::returnText(
        cx, args, refusedAsError([&] { return ByteCodec::urlEncode(text, charset); }));
}

bool urlDecode(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    const std::string charset = charsetArg(cx, args, 1);
    return JsNative::returnText(
        cx, args, refusedAsError([&] { return ByteCodec::urlDecode(text, charset); }));
}

bool digest(JSContext* cx, JS::CallArgs& args) {
    const std::string bytes = JsNative::bytes(cx, args, 0);
    const std::string algorithm = JsNative::text(cx, args, 1);
    return JsNative::returnBytes(
        cx, args, refusedAsError([&] { return CryptoBox::digest(bytes, algorithm); }));
}

bool hmac(JSContext* cx, JS::CallArgs& args) {
    const std::string bytes = JsNative::bytes(cx, args, 0);
    const std::string algorithm = JsNative::text(cx, args, 1);
    const std::string key = JsNative::bytes(cx, args, 2);
    return JsNative::returnBytes(
        cx, args, refusedAsError([&] { return CryptoBox::hmac(bytes, algorithm, key); }));
}

// cipher(transformation, key, iv, encrypt, data): bytes in, bytes out.
bool cipher(JSContext* cx, JS::CallArgs& args) {
    const std::string transformation = JsNative::text(cx, args, 0);
    const std::string key = JsNative::bytes(cx, args, 1);
    const std::string iv =
        JsNative::has(args, 2) && !args[2].isNull() ? JsNative::bytes(cx, args, 2) : std::string();
    const bool encrypt = JsNative::flag(cx, args, 3);
    const std::string data = JsNative::bytes(cx, args, 4);
    try {
        const SymmetricCipher box(transformation, key, iv);
        return JsNative::returnBytes(cx, args, encrypt ? box.encrypt(data) : box.decrypt(data));
    } catch (const std::invalid_argument& e) {
        throw JsNative::Error(e.what());
    } catch (const std::runtime_error& e) {
        throw JsNative::Error(e.what());
    }
}

// Thread.sleep: at most MaxSleep a call, ended early by a stop of the
// thread (then the script ends, as a stop ends any script).
constexpr std::chrono::milliseconds MaxSleep{5000};
constexpr std::chrono::milliseconds SleepSlice{20};

bool sleep(JSContext* cx, JS::CallArgs& args) {
    auto left = std::chrono::milliseconds(std::max(0L, JsNative::integer(cx, args, 0)));
    if (left > MaxSleep) left = MaxSleep;
    while (left.count() > 0) {
        if (currentThreadAskedToStop()) throw 2;
        const auto slice = std::min(left, SleepSlice);
        std::this_thread::sleep_for(slice);
        left -= slice;
    }
    args.rval().setUndefined();
    return true;
}

bool parseHtml(JSContext* cx, JS::CallArgs& args) {
    auto document = std::make_shared<const HtmlDocument>(JsNative::text(cx, args, 0));
    JSObject* element = JsElements::wrap(cx, document, document->root());
    if (element == nullptr) return false;
    args.rval().setObject(*element);
    return true;
}

// ---- java ----

std::string converted(const std::string& option, const std::string& text) {
    try {
        return ChineseConverter(option).convert(text);
    } catch (const ChineseConversionUnavailable& e) {
        throw JsNative::Error(e.what());
    }
}

bool t2s(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, converted("s", JsNative::text(cx, args, 0)));
}

bool s2t(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, converted("t", JsNative::text(cx, args, 0)));
}

bool toNumChapter(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, ChapterNumbers::toNumChapter(JsNative::text(cx, args, 0)));
}

bool timeFormat(JSContext* cx, JS::CallArgs& args) {
    const auto millis = static_cast<int64_t>(JsNative::number(cx, args, 0));
    return JsNative::returnText(cx, args, JavaTimeFormat::timeFormat(millis));
}

bool timeFormatUTC(JSContext* cx, JS::CallArgs& args) {
    const auto millis = static_cast<int64_t>(JsNative::number(cx, args, 0));
    const std::string pattern = JsNative::text(cx, args, 1);
    const int hours = static_cast<int>(JsNative::integer(cx, args, 2, 0));
    return JsNative::returnText(cx, args, JavaTimeFormat::timeFormatUTC(millis, pattern, hours));
}

std::string randomHex(size_t bytes) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string raw;
    for (size_t i = 0; i < bytes; ++i) raw.push_back(static_cast<char>(random() & 0xFF));
    return ByteCodec::hexEncode(raw);
}

bool randomUUID(JSContext* cx, JS::CallArgs& args) {
    std::string hex = randomHex(16);
    hex[12] = '4';                                          // version 4
    hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // RFC 4122 variant
    const std::string uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) +
                             "-" + hex.substr(16, 4) + "-" + hex.substr(20);
    return JsNative::returnText(cx, args, uuid);
}

// java.androidId(): the same for every script of one data folder, made once
// and kept there.
bool androidId(JSContext* cx, JS::CallArgs& args) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const wxString path = DataFolder + wxFILE_SEP_PATH + "androidid";
    std::ifstream file(nativePath(path));
    std::string id;
    if (file) std::getline(file, id);
    if (id.size() != 16) {
        id = randomHex(8);
        replaceFileAtomically(path, id + "\n");
    }
    return JsNative::returnText(cx, args, id);
}

}  // namespace

const JSFunctionSpec JsBridge::TextFunctions[] = {
    JS_FN("t2s", JsNative::wrap<t2s>, 1, 0),
    JS_FN("s2t", JsNative::wrap<s2t>, 1, 0),
    JS_FN("toNumChapter", JsNative::wrap<toNumChapter>, 1, 0),
    JS_FN("timeFormat", JsNative::wrap<timeFormat>, 1, 0),
    JS_FN("timeFormatUTC", JsNative::wrap<timeFormatUTC>, 3, 0),
    JS_FN("randomUUID", JsNative::wrap<randomUUID>, 0, 0),
    JS_FN("androidId", JsNative::wrap<androidId>, 0, 0),
    JS_FS_END};

const JSFunctionSpec JsBridge::HiddenFunctions[] = {
    JS_FN("toBytes", JsNative::wrap<toBytes>, 2, 0),
    JS_FN("toText", JsNative::wrap<toText>, 2, 0),
    JS_FN("base64ToBytes", JsNative::wrap<base64ToBytes>, 2, 0),
    JS_FN("bytesToBase64", JsNative::wrap<bytesToBase64>, 2, 0),
    JS_FN("hexToBytes", JsNative::wrap<hexToBytes>, 1, 0),
    JS_FN("bytesToHex", JsNative::wrap<bytesToHex>, 1, 0),
    JS_FN("urlEncode", JsNative::wrap<urlEncode>, 2, 0),
    JS_FN("urlDecode", JsNative::wrap<urlDecode>, 2, 0),
    JS_FN("digest", JsNative::wrap<digest>, 2, 0),
    JS_FN("hmac", JsNative::wrap<hmac>, 3, 0),
    JS_FN("cipher", JsNative::wrap<cipher>, 5, 0),
    JS_FN("sleep", JsNative::wrap<sleep>, 1, 0),
    JS_FN("parseHtml", JsNative::wrap<parseHtml>, 1, 0),
    JS_FS_END};
