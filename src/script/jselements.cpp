#include "script/jselements.h"

#include <cstring>
#include <functional>
#include <strings.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <js/Array.h>
#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>
#include <libxml/tree.h>

#include "rules/cssselector.h"
#include "rules/htmldocument.h"
#include "script/jsnative.h"
#include "script/jsvalues.h"

namespace {

struct ElementRef {
    std::shared_ptr<const HtmlDocument> document;
    xmlNode* node = nullptr;
};

void finalizeElement(JS::GCContext*, JSObject* object) {
    delete JS::GetMaybePtrFromReservedSlot<ElementRef>(object, 0);
}

const JSClassOps ElementOps = {nullptr, nullptr, nullptr, nullptr,        nullptr,
                               nullptr, finalizeElement, nullptr, nullptr, nullptr};
const JSClass ElementClass = {"Element", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                              &ElementOps, nullptr, nullptr, nullptr};

// The element a method is called on; a TypeError for anything else.
ElementRef& self(JSContext* cx, JS::CallArgs& args) {
    JS::RootedObject object(cx, args.thisv().isObject() ? &args.thisv().toObject() : nullptr);
    ElementRef* ref = object && JS_InstanceOf(cx, object, &ElementClass, nullptr)
                          ? JS::GetMaybePtrFromReservedSlot<ElementRef>(object, 0)
                          : nullptr;
    if (ref == nullptr) throw JsNative::TypeError("not an element");
    return *ref;
}

const char* nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// Selectors of this thread, parsed once: scripts select in loops.
const CssSelector& selector(const std::string& text) {
    thread_local std::map<std::string, std::unique_ptr<CssSelector>> cache;
    auto found = cache.find(text);
    if (found != cache.end()) return *found->second;
    if (cache.size() > 256) cache.clear();
    auto parsed = std::make_unique<CssSelector>(text);
    return *cache.emplace(text, std::move(parsed)).first->second;
}

bool returnElements(JSContext* cx, JS::CallArgs& args, const ElementRef& ref,
                    const std::vector<xmlNode*>& nodes) {
    JS::RootedValueVector items(cx);
    for (xmlNode* node : nodes) {
        JSObject* element = JsElements::wrap(cx, ref.document, node);
        if (element == nullptr || !items.append(JS::ObjectValue(*element))) return false;
    }
    JSObject* array = JS::NewArrayObject(cx, items);
    if (array == nullptr) return false;
    args.rval().setObject(*array);
    return true;
}

bool returnElement(JSContext* cx, JS::CallArgs& args, const ElementRef& ref, xmlNode* node) {
    if (node == nullptr) {
        args.rval().setNull();
        return true;
    }
    JSObject* element = JsElements::wrap(cx, ref.document, node);
    if (element == nullptr) return false;
    args.rval().setObject(*element);
    return true;
}

std::vector<xmlNode*> selected(JSContext* cx, JS::CallArgs& args, const ElementRef& ref) {
    const std::string css = JsNative::text(cx, args, 0);
    try {
        return selector(css).select(ref.node);
    } catch (const CssSelectorError& e) {
        throw JsNative::Error(std::string("bad selector: ") + e.what());
    }
}

bool select(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    return returnElements(cx, args, ref, selected(cx, args, ref));
}

bool selectFirst(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    std::vector<xmlNode*> nodes = selected(cx, args, ref);
    return returnElement(cx, args, ref, nodes.empty() ? nullptr : nodes.front());
}

bool text(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, elementText(self(cx, args).node));
}

bool ownText(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, elementOwnText(self(cx, args).node));
}

bool html(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, innerHtml(self(cx, args).node));
}

bool outer(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, outerHtml(self(cx, args).node));
}

bool attr(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    return JsNative::returnText(cx, args, attributeValue(ref.node, JsNative::text(cx, args, 0)));
}

bool hasAttr(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    args.rval().setBoolean(hasAttribute(ref.node, JsNative::text(cx, args, 0)));
    return true;
}

bool children(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    return returnElements(cx, args, ref, elementChildren(ref.node));
}

bool child(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    std::vector<xmlNode*> all = elementChildren(ref.node);
    const long index = JsNative::integer(cx, args, 0);
    return returnElement(cx, args, ref,
                         index >= 0 && static_cast<size_t>(index) < all.size() ? all[index] : nullptr);
}

bool parent(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    xmlNode* up = ref.node->parent;
    return returnElement(cx, args, ref, up != nullptr && up->type == XML_ELEMENT_NODE ? up : nullptr);
}

std::vector<std::string> classesOf(const xmlNode* node) {
    std::vector<std::string> classes;
    const std::string all = attributeValue(node, "class");
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find_first_of(" \t\r\n\f", start);
        if (end == std::string::npos) end = all.size();
        if (end > start) classes.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return classes;
}

bool hasClass(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    const std::string wanted = JsNative::text(cx, args, 0);
    bool found = false;
    for (const std::string& name : classesOf(ref.node))
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0) found = true;
    args.rval().setBoolean(found);
    return true;
}

bool tagName(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, nameOf(self(cx, args).node));
}

bool id(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, attributeValue(self(cx, args).node, "id"));
}

bool className(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnText(cx, args, attributeValue(self(cx, args).node, "class"));
}

bool textNodes(JSContext* cx, JS::CallArgs& args) {
    return JsNative::returnTexts(cx, args, elementTextNodes(self(cx, args).node));
}

std::vector<xmlNode*> descendants(xmlNode* root, const std::function<bool(xmlNode*)>& take) {
    std::vector<xmlNode*> found;
    std::vector<xmlNode*> stack{root};
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        if (node->type != XML_ELEMENT_NODE) continue;
        if (take(node)) found.push_back(node);
        std::vector<xmlNode*> kids = elementChildren(node);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return found;
}

bool byTag(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    const std::string tag = JsNative::text(cx, args, 0);
    return returnElements(cx, args, ref, descendants(ref.node, [&](xmlNode* n) {
                              return strcasecmp(nameOf(n), tag.c_str()) == 0;
                          }));
}

bool byClass(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    const std::string wanted = JsNative::text(cx, args, 0);
    return returnElements(cx, args, ref, descendants(ref.node, [&](xmlNode* n) {
                              for (const std::string& name : classesOf(n))
                                  if (strcasecmp(name.c_str(), wanted.c_str()) == 0) return true;
                              return false;
                          }));
}

bool byId(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    const std::string wanted = JsNative::text(cx, args, 0);
    std::vector<xmlNode*> found = descendants(
        ref.node, [&](xmlNode* n) { return attributeValue(n, "id") == wanted; });
    return returnElement(cx, args, ref, found.empty() ? nullptr : found.front());
}

xmlNode* firstNamed(xmlNode* root, const char* name) {
    std::vector<xmlNode*> found =
        descendants(root, [&](xmlNode* n) { return std::strcmp(nameOf(n), name) == 0; });
    return found.empty() ? nullptr : found.front();
}

bool body(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    return returnElement(cx, args, ref, firstNamed(ref.document->root(), "body"));
}

bool head(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    return returnElement(cx, args, ref, firstNamed(ref.document->root(), "head"));
}

bool title(JSContext* cx, JS::CallArgs& args) {
    ElementRef& ref = self(cx, args);
    xmlNode* node = firstNamed(ref.document->root(), "title");
    return JsNative::returnText(cx, args, node != nullptr ? elementText(node) : std::string());
}

const JSFunctionSpec ElementMethods[] = {
    JS_FN("select", JsNative::wrap<select>, 1, 0),
    JS_FN("selectFirst", JsNative::wrap<selectFirst>, 1, 0),
    JS_FN("text", JsNative::wrap<text>, 0, 0),
    JS_FN("ownText", JsNative::wrap<ownText>, 0, 0),
    JS_FN("html", JsNative::wrap<html>, 0, 0),
    JS_FN("outerHtml", JsNative::wrap<outer>, 0, 0),
    JS_FN("toString", JsNative::wrap<outer>, 0, 0),
    JS_FN("attr", JsNative::wrap<attr>, 1, 0),
    JS_FN("hasAttr", JsNative::wrap<hasAttr>, 1, 0),
    JS_FN("children", JsNative::wrap<children>, 0, 0),
    JS_FN("child", JsNative::wrap<child>, 1, 0),
    JS_FN("parent", JsNative::wrap<parent>, 0, 0),
    JS_FN("hasClass", JsNative::wrap<hasClass>, 1, 0),
    JS_FN("tagName", JsNative::wrap<tagName>, 0, 0),
    JS_FN("nodeName", JsNative::wrap<tagName>, 0, 0),
    JS_FN("id", JsNative::wrap<id>, 0, 0),
    JS_FN("className", JsNative::wrap<className>, 0, 0),
    JS_FN("textNodes", JsNative::wrap<textNodes>, 0, 0),
    JS_FN("getElementsByTag", JsNative::wrap<byTag>, 1, 0),
    JS_FN("getElementsByClass", JsNative::wrap<byClass>, 1, 0),
    JS_FN("getElementById", JsNative::wrap<byId>, 1, 0),
    JS_FN("body", JsNative::wrap<body>, 0, 0),
    JS_FN("head", JsNative::wrap<head>, 0, 0),
    JS_FN("title", JsNative::wrap<title>, 0, 0),
    JS_FS_END};

bool refuseConstruction(JSContext* cx, unsigned, JS::Value*) {
    JS_ReportErrorASCII(cx, "elements come from pages, not from new");
    return false;
}

}  // namespace

bool JsElements::define(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject prototype(
        cx, JS_InitClass(cx, global, nullptr, &ElementClass, refuseConstruction, 0, nullptr,
                         ElementMethods, nullptr, nullptr));
    if (!prototype) return false;
    JS::SetReservedSlot(global, PrototypeSlot, JS::ObjectValue(*prototype));
    return true;
}

JSObject* JsElements::wrap(JSContext* cx, std::shared_ptr<const HtmlDocument> document,
                           xmlNode* node) {
    JSObject* global = JS::CurrentGlobalOrNull(cx);
    if (global == nullptr) return nullptr;
    JS::RootedObject prototype(cx, &JS::GetReservedSlot(global, PrototypeSlot).toObject());
    JS::RootedObject element(cx, JS_NewObjectWithGivenProto(cx, &ElementClass, prototype));
    if (!element) return nullptr;
    JS::SetReservedSlot(element, 0,
                        JS::PrivateValue(new ElementRef{std::move(document), node}));
    return element;
}

bool JsElements::unwrap(JSObject* object, RuleValue& out) {
    if (object == nullptr || JS::GetClass(object) != &ElementClass) return false;
    ElementRef* ref = JS::GetMaybePtrFromReservedSlot<ElementRef>(object, 0);
    if (ref == nullptr) return false;
    out = RuleValue::element(ref->document, ref->node);
    return true;
}
