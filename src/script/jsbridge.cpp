// The bridge's objects, what each evaluation binds, jsLib, and the parts of
// `java` that read pages with the source's rules and keep values.
#include "script/jsbridge.h"

#include <map>

#include <js/JSON.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <nlohmann/json.hpp>

#include "rules/lenientjson.h"
#include "rules/sourcerule.h"
#include "rules/sourceurl.h"
#include "script/jsengine.h"
#include "script/jsnative.h"
#include "script/jsthread.h"
#include "script/jsvalues.h"
#include "script/scriptcache.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
#include "script/sourcestate.h"

namespace {

JsThread::Call& currentCall() { return JsThread::current().call(); }

const JsEngine& currentEngine() {
    const JsEngine* engine = currentCall().engine;
    if (engine == nullptr) throw JsNative::Error("no source");
    return *engine;
}

const ScriptSource& currentSource() { return currentEngine().source(); }

// The scope of the evaluation; jsLib runs with none and gets an empty one.
RuleScope& currentScope() {
    JsThread::Call& call = currentCall();
    if (call.scope != nullptr) return *call.scope;
    thread_local RuleScope none;
    none = RuleScope();
    return none;
}

// Rules scripts hand to java.getString and friends, parsed once per thread.
const SourceRule& ruleOf(const std::string& text, bool listRule) {
    thread_local std::map<std::pair<std::string, bool>, SourceRule> cache;
    auto key = std::make_pair(text, listRule);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    if (cache.size() > 256) cache.clear();
    try {
        return cache.emplace(key, SourceRule(text, listRule)).first->second;
    } catch (const RuleError& e) {
        throw JsNative::Error(std::string("bad rule: ") + e.what());
    }
}

// What java.getString reads: the content given, else what setContent
// gave, else the page or item the evaluation's rules read.
RuleValue contentFor(JSContext* cx, JS::CallArgs& args, unsigned i) {
    if (JsNative::has(args, i) && !args[i].isNull()) {
        RuleResult given;
        if (!JsValues::fromJs(cx, args[i], given)) throw JsNative::Pending();
        return given.items().empty() ? RuleValue() : given.items().front();
    }
    JsThread::Call& call = currentCall();
    if (call.content) return *call.content;
    if (call.scope != nullptr && call.scope->content != nullptr) return *call.scope->content;
    return RuleValue();
}

bool getString(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    const RuleValue content = contentFor(cx, args, 1);
    RuleScope& scope = currentScope();
    std::string value = ruleOf(text, false).string(content, scope);
    if (JsNative::flag(cx, args, 2)) {
        try {
            value = SourceUrl(value).absolute(scope.baseUrl);
        } catch (const RuleError&) {
        }
    }
    return JsNative::returnText(cx, args, value);
}

bool getStringList(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    const RuleValue content = contentFor(cx, args, 1);
    RuleScope& scope = currentScope();
    std::vector<std::string> values = ruleOf(text, false).strings(content, scope);
    if (JsNative::flag(cx, args, 2)) {
        for (std::string& value : values) {
            try {
                value = SourceUrl(value).absolute(scope.baseUrl);
            } catch (const RuleError&) {
            }
        }
    }
    return JsNative::returnTexts(cx, args, values);
}

bool getElements(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    const RuleValue content = contentFor(cx, args, 1);
    RuleResult found = RuleResult::list(ruleOf(text, true).list(content, currentScope()));
    return JsValues::toJs(cx, found, args.rval());
}

bool getElement(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    const RuleValue content = contentFor(cx, args, 1);
    std::vector<RuleValue> found = ruleOf(text, true).list(content, currentScope());
    if (found.empty()) {
        args.rval().setNull();
        return true;
    }
    return JsValues::toJs(cx, found.front(), args.rval());
}

bool setContent(JSContext* cx, JS::CallArgs& args) {
    RuleResult given;
    if (!JsValues::fromJs(cx, args.get(0), given)) return false;
    JsThread::Call& call = currentCall();
    call.content = std::make_shared<RuleValue>(given.items().empty() ? RuleValue()
                                                                     : given.items().front());
    if (JsNative::has(args, 1)) {
        call.contentBaseUrl = JsNative::text(cx, args, 1);
        if (call.scope != nullptr) call.scope->baseUrl = call.contentBaseUrl;
    }
    args.rval().setUndefined();
    return true;
}

// java.put(key, value): a value of the book being read (the values @put
// keeps and @get reads); gives the value back.
bool put(JSContext* cx, JS::CallArgs& args) {
    const std::string key = JsNative::text(cx, args, 0);
    const std::string value = JsNative::text(cx, args, 1);
    currentScope().variables[key] = value;
    return JsNative::returnText(cx, args, value);
}

std::string variable(const std::string& key) {
    RuleScope& scope = currentScope();
    auto found = scope.variables.find(key);
    if (found != scope.variables.end() && !found->second.empty()) return found->second;
    if (key == "bookName") {
        auto name = scope.book.find("name");
        if (name != scope.book.end()) return name->second;
    }
    if (key == "title" && scope.hasChapter) return scope.chapter.title;
    return currentSource().connection->state()->value(key);
}

// java.get(key) reads a value; java.get(url, headers) is a request, which
// the prelude sends (told apart by their arguments, as the readers' app's
// overloads are).
bool getValue(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, variable(JsNative::text(cx, args, 0)));
}

bool log(JSContext* cx, JS::CallArgs& args) {
    const std::string text = JsNative::text(cx, args, 0);
    ScriptLog::note(currentSource().name, text);
    return JsNative::returnText(cx, args, text);
}

bool bookGetVariable(JSContext* cx, JS::CallArgs& args) {
    RuleScope& scope = currentScope();
    auto found = scope.variables.find(JsNative::text(cx, args, 0));
    return JsNative::returnText(cx, args,
                                found == scope.variables.end() ? std::string() : found->second);
}

bool bookPutVariable(JSContext* cx, JS::CallArgs& args) {
    currentScope().variables[JsNative::text(cx, args, 0)] = JsNative::text(cx, args, 1);
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec BookFunctions[] = {
    JS_FN("getVariable", JsNative::wrap<bookGetVariable>, 1, 0),
    JS_FN("putVariable", JsNative::wrap<bookPutVariable>, 2, 0), JS_FS_END};

// ---- source ----

bool sourceKey(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, currentSource().key);
}

bool sourceGetVariable(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, currentSource().connection->state()->variable());
}

bool sourceSetVariable(JSContext* cx, JS::CallArgs& args) {
    currentSource().connection->state()->setVariable(JsNative::text(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

bool sourceGet(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args,
                                currentSource().connection->state()->value(JsNative::text(cx, args, 0)));
}

bool sourcePut(JSContext* cx, JS::CallArgs& args) {
    const std::string value = JsNative::text(cx, args, 1);
    currentSource().connection->state()->put(JsNative::text(cx, args, 0), value);
    return JsNative::returnText(cx, args, value);
}

bool getLoginHeader(JSContext* cx, JS::CallArgs& args) {
    const std::string header = currentSource().connection->state()->loginHeader();
    if (header.empty()) {
        args.rval().setNull();
        return true;
    }
    return JsNative::returnText(cx, args, header);
}

bool putLoginHeader(JSContext* cx, JS::CallArgs& args) {
    currentSource().connection->state()->putLoginHeader(JsNative::text(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

bool removeLoginHeader(JSContext*, JS::CallArgs& args) {
    currentSource().connection->state()->removeLoginHeader();
    args.rval().setUndefined();
    return true;
}

bool getLoginInfo(JSContext* cx, JS::CallArgs& args) {
    const auto info = currentSource().connection->state()->loginInfo();
    if (info.empty()) {
        args.rval().setNull();
        return true;
    }
    return JsNative::returnText(cx, args, nlohmann::json(info).dump());
}

bool putLoginInfo(JSContext* cx, JS::CallArgs& args) {
    std::map<std::string, std::string> info;
    try {
        const nlohmann::json given = parseLenientJson(JsNative::text(cx, args, 0));
        if (given.is_object())
            for (const auto& [key, value] : given.items())
                info[key] = value.is_string() ? value.get<std::string>() : value.dump();
    } catch (const LenientJsonError& e) {
        throw JsNative::Error(std::string("bad login info: ") + e.what());
    }
    currentSource().connection->state()->setLoginInfo(info);
    args.rval().setBoolean(true);
    return true;
}

bool removeLoginInfo(JSContext*, JS::CallArgs& args) {
    currentSource().connection->state()->setLoginInfo({});
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec SourceFunctions[] = {
    JS_FN("getKey", JsNative::wrap<sourceKey>, 0, 0),
    JS_FN("getVariable", JsNative::wrap<sourceGetVariable>, 0, 0),
    JS_FN("setVariable", JsNative::wrap<sourceSetVariable>, 1, 0),
    JS_FN("putVariable", JsNative::wrap<sourceSetVariable>, 1, 0),
    JS_FN("get", JsNative::wrap<sourceGet>, 1, 0),
    JS_FN("put", JsNative::wrap<sourcePut>, 2, 0),
    JS_FN("getLoginHeader", JsNative::wrap<getLoginHeader>, 0, 0),
    JS_FN("putLoginHeader", JsNative::wrap<putLoginHeader>, 1, 0),
    JS_FN("removeLoginHeader", JsNative::wrap<removeLoginHeader>, 0, 0),
    JS_FN("getLoginInfo", JsNative::wrap<getLoginInfo>, 0, 0),
    JS_FN("putLoginInfo", JsNative::wrap<putLoginInfo>, 1, 0),
    JS_FN("removeLoginInfo", JsNative::wrap<removeLoginInfo>, 0, 0),
    JS_FS_END};

// ---- defining ----

bool defineObject(JSContext* cx, JS::HandleObject on, const char* name,
                  const JSFunctionSpec* functions, JS::MutableHandleObject made,
                  unsigned attributes = JSPROP_ENUMERATE) {
    made.set(JS_NewPlainObject(cx));
    if (!made || (functions != nullptr && !JS_DefineFunctions(cx, made, functions))) return false;
    return JS_DefineProperty(cx, on, name, made, attributes);
}

// The source object's fields as properties: source.bookSourceName and the
// rest, source.key as its getKey().
bool defineSourceFields(JSContext* cx, JS::HandleObject object, const ScriptSource& source) {
    JS::RootedValue value(cx);
    if (source.fields.is_object()) {
        for (const auto& [name, field] : source.fields.items()) {
            if (field.is_string()) {
                if (!JsValues::setString(cx, field.get<std::string>(), &value)) return false;
            } else {
                JS::RootedString json(cx, JsValues::newString(
                                              cx, field.dump(-1, ' ', false,
                                                             nlohmann::json::error_handler_t::replace)));
                if (!json || !JS_ParseJSON(cx, json, &value)) return false;
            }
            if (!JS_DefineProperty(cx, object, name.c_str(), value, JSPROP_ENUMERATE)) return false;
        }
    }
    return JsValues::setString(cx, source.key, &value) &&
           JS_DefineProperty(cx, object, "key", value, JSPROP_ENUMERATE);
}

}  // namespace

const JSFunctionSpec JsBridge::RuleFunctions[] = {
    JS_FN("getString", JsNative::wrap<getString>, 1, 0),
    JS_FN("getStringList", JsNative::wrap<getStringList>, 1, 0),
    JS_FN("getElement", JsNative::wrap<getElement>, 1, 0),
    JS_FN("getElements", JsNative::wrap<getElements>, 1, 0),
    JS_FN("setContent", JsNative::wrap<setContent>, 1, 0),
    JS_FN("put", JsNative::wrap<put>, 2, 0),
    JS_FN("getValue", JsNative::wrap<getValue>, 1, 0),
    JS_FN("log", JsNative::wrap<log>, 1, 0),
    JS_FS_END};

bool JsBridge::define(JSContext* cx, JS::HandleObject global, const JsEngine& engine) {
    JS::RootedObject java(cx), source(cx), cookie(cx), cache(cx), hidden(cx);
    if (!defineObject(cx, global, "java", RuleFunctions, &java) ||
        !JS_DefineFunctions(cx, java, NetFunctions) ||
        !JS_DefineFunctions(cx, java, TextFunctions) ||
        !defineObject(cx, global, "source", SourceFunctions, &source) ||
        !JS_DefineFunctions(cx, source, LoginFunctions) ||
        !defineSourceFields(cx, source, engine.source()) ||
        !defineObject(cx, global, "cookie", CookieFunctions, &cookie) ||
        !defineObject(cx, global, "cache", CacheFunctions, &cache))
        return false;
    // The prelude builds the Java classes on these and then hides them.
    return defineObject(cx, global, "__bridge", HiddenFunctions, &hidden, 0) &&
           JS_DefineFunctions(cx, hidden, HiddenNetFunctions);
}

namespace {

bool defineText(JSContext* cx, JS::HandleObject on, const char* name, const std::string& text) {
    JS::RootedValue value(cx);
    return JsValues::setString(cx, text, &value) &&
           JS_DefineProperty(cx, on, name, value, JSPROP_ENUMERATE);
}

bool bindBook(JSContext* cx, JS::HandleObject scope, const RuleScope& ruleScope) {
    JS::RootedObject book(cx, JS_NewPlainObject(cx));
    if (!book || !JS_DefineFunctions(cx, book, BookFunctions)) return false;
    for (const auto& [name, value] : ruleScope.book)
        if (!defineText(cx, book, name.c_str(), value)) return false;
    return JS_DefineProperty(cx, scope, "book", book, JSPROP_ENUMERATE);
}

bool bindChapter(JSContext* cx, JS::HandleObject scope, const RuleScope& ruleScope) {
    if (!ruleScope.hasChapter) {
        return JS_DefineProperty(cx, scope, "chapter", JS::NullHandleValue, JSPROP_ENUMERATE) &&
               JS_DefineProperty(cx, scope, "title", JS::NullHandleValue, JSPROP_ENUMERATE);
    }
    const ScriptChapter& c = ruleScope.chapter;
    JS::RootedObject chapter(cx, JS_NewPlainObject(cx));
    JS::RootedValue index(cx, JS::Int32Value(c.index));
    return chapter && JS_DefineFunctions(cx, chapter, BookFunctions) &&
           defineText(cx, chapter, "title", c.title) && defineText(cx, chapter, "url", c.url) &&
           defineText(cx, chapter, "baseUrl", c.baseUrl) &&
           defineText(cx, chapter, "bookUrl", c.bookUrl) &&
           JS_DefineProperty(cx, chapter, "index", index, JSPROP_ENUMERATE) &&
           JS_DefineProperty(cx, scope, "chapter", chapter, JSPROP_ENUMERATE) &&
           defineText(cx, scope, "title", c.title);
}

}  // namespace

bool JsBridge::bind(JSContext* cx, JS::HandleObject scope, const RuleResult& input,
                    RuleScope& ruleScope) {
    JS::RootedValue value(cx);
    if (!JsValues::toJs(cx, input, &value) ||
        !JS_DefineProperty(cx, scope, "result", value, JSPROP_ENUMERATE))
        return false;
    if (ruleScope.content != nullptr) {
        if (!JsValues::toJs(cx, *ruleScope.content, &value)) return false;
    } else {
        value.setNull();
    }
    JS::RootedValue page(cx, JS::Int32Value(ruleScope.page));
    return JS_DefineProperty(cx, scope, "src", value, JSPROP_ENUMERATE) &&
           defineText(cx, scope, "baseUrl", ruleScope.baseUrl) &&
           defineText(cx, scope, "key", ruleScope.keyword) &&
           JS_DefineProperty(cx, scope, "page", page, JSPROP_ENUMERATE) &&
           defineText(cx, scope, "nextChapterUrl", ruleScope.nextChapterUrl) &&
           bindBook(cx, scope, ruleScope) && bindChapter(cx, scope, ruleScope) &&
           (ruleScope.checking == nullptr || bindCheck(cx, scope, *ruleScope.checking));
}
