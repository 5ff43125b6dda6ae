#include "script/javaprelude.h"

// Runs once in every source's global, before its jsLib: the helpers of
// `java` that are plain JavaScript over the bridge's natives, response
// objects, the few Java classes readers' scripts call (with Java's
// meaning), Java-list and Jsoup-Elements methods on arrays, and the
// Packages tree they are reached through. The natives it is built on are
// taken out of sight at its end.
const char* const JavaPrelude = R"JS(
(function (global) {
  'use strict';
  var B = global.__bridge;
  var J = global.java;
  var JsString = global.String;
  var define = function (on, name, value) {
    Object.defineProperty(on, name, { value: value, writable: true, configurable: true, enumerable: false });
  };
  var isBytes = function (v) { return ArrayBuffer.isView(v); };
  var bytesOf = function (v, charset) { return isBytes(v) ? v : B.toBytes(v == null ? '' : JsString(v), charset); };
  var keyOf = function (v) { return v == null ? null : bytesOf(v); };

  // ---- Java's collections, as scripts use them on what rules hand over ----
  define(Array.prototype, 'size', function () { return this.length; });
  define(Array.prototype, 'get', function (i) { return this[i]; });
  define(Array.prototype, 'toArray', function () { return Array.prototype.slice.call(this); });
  define(Array.prototype, 'isEmpty', function () { return this.length === 0; });
  define(Array.prototype, 'add', function (v) { this.push(v); return true; });
  define(Array.prototype, 'contains', function (v) { return this.indexOf(v) >= 0; });
  // Jsoup's Elements: a list of elements.
  var each = function (list, read) { return Array.prototype.map.call(list, read); };
  define(Array.prototype, 'select', function (css) {
    var out = [];
    this.forEach(function (e) { if (e && e.select) out.push.apply(out, e.select(css)); });
    return out;
  });
  define(Array.prototype, 'text', function () { return each(this, function (e) { return e.text(); }).join(' '); });
  define(Array.prototype, 'html', function () { return each(this, function (e) { return e.html(); }).join('\n'); });
  define(Array.prototype, 'outerHtml', function () { return each(this, function (e) { return e.outerHtml(); }).join('\n'); });
  define(Array.prototype, 'eachText', function () { return each(this, function (e) { return e.text(); }); });
  define(Array.prototype, 'eachAttr', function (n) { return each(this, function (e) { return e.attr(n); }); });
  define(Array.prototype, 'attr', function (n) {
    for (var i = 0; i < this.length; i++) if (this[i].hasAttr && this[i].hasAttr(n)) return this[i].attr(n);
    return '';
  });
  define(Array.prototype, 'hasClass', function (c) { return this.some(function (e) { return e.hasClass(c); }); });
  define(Array.prototype, 'first', function () { return this.length ? this[0] : null; });
  define(Array.prototype, 'last', function () { return this.length ? this[this.length - 1] : null; });
  define(Array.prototype, 'eq', function (i) { return this[i] === undefined ? [] : [this[i]]; });
  var javaMap = function (object) {
    define(object, 'get', function (k) { return Object.prototype.hasOwnProperty.call(this, k) ? this[k] : null; });
    define(object, 'put', function (k, v) { this[k] = v; return v; });
    define(object, 'containsKey', function (k) { return Object.prototype.hasOwnProperty.call(this, k); });
    define(object, 'keySet', function () { return Object.keys(this); });
    define(object, 'size', function () { return Object.keys(this).length; });
    define(object, 'isEmpty', function () { return Object.keys(this).length === 0; });
    define(object, 'remove', function (k) { var v = this[k]; delete this[k]; return v; });
    define(object, 'putAll', function (m) {
      if (m) Object.keys(m).forEach(function (k) { this[k] = m[k]; }, this);
    });
    return object;
  };
  define(JsString.prototype, 'getBytes', function (charset) { return B.toBytes(JsString(this), charset || 'UTF-8'); });
  define(JsString.prototype, 'equals', function (other) { return JsString(this) === JsString(other); });

  // ---- responses ----
  var response = function (d) {
    var headers = d.headers || [];
    var header = function (name) {
      name = JsString(name).toLowerCase();
      for (var i = 0; i < headers.length; i++) if (headers[i][0].toLowerCase() === name) return headers[i][1];
      return null;
    };
    var headerMap = function () {
      var m = {};
      headers.forEach(function (h) { m[h[0]] = h[1]; });
      return javaMap(m);
    };
    var cookies = function () {
      var m = {};
      headers.forEach(function (h) {
        if (h[0].toLowerCase() !== 'set-cookie') return;
        var pair = h[1].split(';')[0], at = pair.indexOf('=');
        if (at > 0) m[pair.slice(0, at).trim()] = pair.slice(at + 1).trim();
      });
      return javaMap(m);
    };
    var r = {
      body: function () { return d.body; },
      code: function () { return d.code; },
      statusCode: function () { return d.code; },
      message: function () { return d.message; },
      statusMessage: function () { return d.message; },
      header: header,
      headers: headerMap,
      cookies: cookies,
      url: function () { return d.url; },
      contentType: function () { return header('Content-Type'); },
      toString: function () { return d.body; }
    };
    // A response a script gives as its value stands for its body.
    define(r, '__javaResponse', true);
    r.raw = function () {
      return { request: function () { return { url: function () { return d.url; } }; },
               code: r.code, message: r.message, body: r.body, header: r.header, headers: r.headers };
    };
    return r;
  };
  B.keepResponseMaker(response);

  // ---- java: requests ----
  J.ajax = function (url) {
    if (Array.isArray(url)) url = url[0];
    return B.fetch(JsString(url)).body;
  };
  J.connect = function (url) { return response(B.fetch(JsString(url))); };
  J.ajaxAll = function (urls) { return B.fetchAll(Array.prototype.slice.call(urls).map(JsString)).map(response); };
  var getValue = J.getValue;
  delete J.getValue;
  J.get = function (keyOrUrl, headers) {
    if (arguments.length >= 2) return response(B.request(JsString(keyOrUrl), 'GET', '', headers, false));
    return getValue(keyOrUrl);
  };
  J.post = function (url, body, headers) { return response(B.request(JsString(url), 'POST', body, headers, false)); };
  J.head = function (url, headers) { return response(B.request(JsString(url), 'HEAD', '', headers, false)); };

  // ---- java: text and bytes ----
  J.base64Decode = function (s, how) {
    var flags = typeof how === 'number' ? how : 2;
    return B.toText(B.base64ToBytes(s, flags), typeof how === 'string' ? how : 'UTF-8');
  };
  J.base64DecodeToByteArray = function (s, flags) { return B.base64ToBytes(s, flags === undefined ? 2 : flags); };
  J.base64Encode = function (s, flags) { return B.bytesToBase64(bytesOf(s), flags === undefined ? 2 : flags); };
  J.hexDecodeToByteArray = function (s) { return B.hexToBytes(s); };
  J.hexDecodeToString = function (s) { return B.toText(B.hexToBytes(s)); };
  J.hexEncodeToString = function (s) { return B.bytesToHex(bytesOf(s)); };
  J.strToBytes = function (s, charset) { return B.toBytes(s, charset || 'UTF-8'); };
  J.bytesToStr = function (b, charset) { return B.toText(b, charset || 'UTF-8'); };
  J.encodeURI = function (s, charset) { return B.urlEncode(s, charset || 'UTF-8'); };
  J.utf8ToGbk = function (s) { return B.toText(B.toBytes(s, 'GBK'), 'UTF-8'); };
  J.logType = function (v) { return J.log((v === null ? 'null' : typeof v) + ': ' + v); };
  J.toast = function (m) { J.log(m); };
  J.longToast = function (m) { J.log(m); };

  // ---- java: hashes and ciphers ----
  J.md5Encode = function (s) { return B.bytesToHex(B.digest(bytesOf(s), 'MD5')); };
  J.md5Encode16 = function (s) { return J.md5Encode(s).substring(8, 24); };
  J.digestHex = function (d, algorithm) { return B.bytesToHex(B.digest(bytesOf(d), algorithm)); };
  J.digestBase64Str = function (d, algorithm) { return B.bytesToBase64(B.digest(bytesOf(d), algorithm), 2); };
  J.HMacHex = function (d, algorithm, key) { return B.bytesToHex(B.hmac(bytesOf(d), algorithm, bytesOf(key))); };
  J.HMacBase64 = function (d, algorithm, key) { return B.bytesToBase64(B.hmac(bytesOf(d), algorithm, bytesOf(key)), 2); };
  // Cipher text given as text is hex when it reads as hex, else Base64.
  var cipherText = function (d) {
    if (isBytes(d)) return d;
    d = JsString(d);
    return /^[0-9a-fA-F]+$/.test(d) && d.length % 2 === 0 ? B.hexToBytes(d) : B.base64ToBytes(d, 0);
  };
  J.createSymmetricCrypto = function (transformation, key, iv) {
    var k = keyOf(key), v = keyOf(iv);
    var run = function (encrypt, data) { return B.cipher(transformation, k, v, encrypt, data); };
    return {
      decrypt: function (d) { return run(false, cipherText(d)); },
      decryptStr: function (d, charset) { return B.toText(run(false, cipherText(d)), charset || 'UTF-8'); },
      encrypt: function (d) { return run(true, bytesOf(d)); },
      encryptBase64: function (d) { return B.bytesToBase64(run(true, bytesOf(d)), 2); },
      encryptHex: function (d) { return B.bytesToHex(run(true, bytesOf(d))); }
    };
  };
  var crypto = J.createSymmetricCrypto;
  var fromBase64 = function (s) { return s == null ? null : B.base64ToBytes(s, 0); };
  J.aesDecodeToByteArray = function (s, key, t, iv) { return crypto(t, key, iv).decrypt(s); };
  J.aesDecodeToString = function (s, key, t, iv) { return crypto(t, key, iv).decryptStr(s); };
  J.aesBase64DecodeToByteArray = J.aesDecodeToByteArray;
  J.aesBase64DecodeToString = J.aesDecodeToString;
  J.aesEncodeToByteArray = function (s, key, t, iv) { return crypto(t, key, iv).encrypt(s); };
  J.aesEncodeToString = function (s, key, t, iv) { return B.toText(crypto(t, key, iv).encrypt(s)); };
  J.aesEncodeToBase64ByteArray = function (s, key, t, iv) { return B.toBytes(crypto(t, key, iv).encryptBase64(s)); };
  J.aesEncodeToBase64String = function (s, key, t, iv) { return crypto(t, key, iv).encryptBase64(s); };
  J.aesDecodeArgsBase64Str = function (s, key, mode, padding, iv) {
    return crypto('AES/' + mode + '/' + padding, fromBase64(key), fromBase64(iv)).decryptStr(s);
  };
  J.aesEncodeArgsBase64Str = function (s, key, mode, padding, iv) {
    return crypto('AES/' + mode + '/' + padding, fromBase64(key), fromBase64(iv)).encryptBase64(s);
  };
  J.desDecodeToString = function (s, key, t, iv) { return crypto(t, key, iv).decryptStr(s); };
  J.desBase64DecodeToString = J.desDecodeToString;
  J.desEncodeToString = function (s, key, t, iv) { return B.toText(crypto(t, key, iv).encrypt(s)); };
  J.desEncodeToBase64String = function (s, key, t, iv) { return crypto(t, key, iv).encryptBase64(s); };
  J.tripleDESDecodeStr = function (s, key, mode, padding, iv) {
    return crypto('DESede/' + mode + '/' + padding, key, iv).decryptStr(s);
  };
  J.tripleDESDecodeArgsBase64Str = function (s, key, mode, padding, iv) {
    return crypto('DESede/' + mode + '/' + padding, fromBase64(key), fromBase64(iv)).decryptStr(s);
  };
  J.tripleDESEncodeBase64Str = function (s, key, mode, padding, iv) {
    return crypto('DESede/' + mode + '/' + padding, key, iv).encryptBase64(s);
  };
  J.tripleDESEncodeArgsBase64Str = function (s, key, mode, padding, iv) {
    return crypto('DESede/' + mode + '/' + padding, fromBase64(key), fromBase64(iv)).encryptBase64(s);
  };

  // ---- source ----
  var S = global.source;
  S.getLoginHeaderMap = function () {
    var h = S.getLoginHeader();
    return h ? javaMap(JSON.parse(h)) : null;
  };
  S.getHeaderMap = function (withLogin) { return javaMap(JSON.parse(B.sourceHeaders(!!withLogin))); };
  // The request's headers, in a loginCheckJs (its `java` holds them): what
  // the script puts in the map goes with java.getStrResponse(). Elsewhere
  // the source's.
  J.getHeaderMap = function () {
    if (!this.__requestHeaders) return S.getHeaderMap(true);
    if (!Object.prototype.hasOwnProperty.call(this, '__headers')) {
      var m = {};
      this.__requestHeaders.forEach(function (h) { m[h[0]] = h[1]; });
      define(this, '__headers', javaMap(m));
    }
    return this.__headers;
  };
  S.getLoginInfoMap = function () {
    var i = S.getLoginInfo();
    return i ? javaMap(JSON.parse(i)) : null;
  };

  // ---- the Java classes ----
  var classes = {};
  var javaClass = function (name, cls) {
    define(cls, '__javaClass', name);
    classes[name] = cls;
    return cls;
  };
  var simpleName = function (name) { return name.slice(name.lastIndexOf('.') + 1); };
  javaClass('java.lang.String', function (v, charset) {
    return new JsString(isBytes(v) || Array.isArray(v) ? B.toText(v, charset || 'UTF-8') : (v === undefined ? '' : JsString(v)));
  });
  javaClass('java.lang.Thread', { sleep: function (ms) { B.sleep(ms); } });
  var base64Flags = { DEFAULT: 0, NO_PADDING: 1, NO_WRAP: 2, CRLF: 4, URL_SAFE: 8, NO_CLOSE: 16 };
  var androidBase64 = {
    decode: function (s, flags) { return B.base64ToBytes(s, flags || 0); },
    encode: function (b, flags) { return B.toBytes(B.bytesToBase64(bytesOf(b), flags || 0)); },
    encodeToString: function (b, flags) { return B.bytesToBase64(bytesOf(b), flags || 0); }
  };
  Object.keys(base64Flags).forEach(function (k) { androidBase64[k] = base64Flags[k]; });
  javaClass('android.util.Base64', androidBase64);
  var decoder = function (flags) { return { decode: function (s) { return B.base64ToBytes(s, flags); } }; };
  var encoder = function (flags) {
    return {
      encodeToString: function (b) { return B.bytesToBase64(bytesOf(b), flags); },
      encode: function (b) { return B.toBytes(B.bytesToBase64(bytesOf(b), flags)); }
    };
  };
  javaClass('java.util.Base64', {
    getDecoder: function () { return decoder(0); },
    getEncoder: function () { return encoder(2); },
    getUrlDecoder: function () { return decoder(8); },
    getUrlEncoder: function () { return encoder(10); },
    getMimeDecoder: function () { return decoder(0); },
    getMimeEncoder: function () { return encoder(4); }
  });
  javaClass('java.util.Arrays', {
    copyOfRange: function (a, from, to) {
      var out = new a.constructor(Math.max(0, to - from));
      for (var i = from; i < to && i < a.length; i++) out[i - from] = a[i];
      return out;
    },
    copyOf: function (a, n) { return classes['java.util.Arrays'].copyOfRange(a, 0, n); },
    toString: function (a) { return a == null ? 'null' : '[' + Array.prototype.join.call(a, ', ') + ']'; },
    equals: function (a, b) {
      if (a.length !== b.length) return false;
      for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
      return true;
    }
  });
  javaClass('java.net.URLEncoder', { encode: function (s, charset) { return B.urlEncode(s, charset || 'UTF-8'); } });
  javaClass('java.net.URLDecoder', { decode: function (s, charset) { return B.urlDecode(s, charset || 'UTF-8'); } });
  javaClass('javax.crypto.spec.SecretKeySpec', function (key, algorithm) {
    var k = bytesOf(key);
    return { getEncoded: function () { return k; }, getAlgorithm: function () { return algorithm; } };
  });
  javaClass('javax.crypto.spec.IvParameterSpec', function (iv) {
    var v = bytesOf(iv);
    return { getIV: function () { return v; } };
  });
  javaClass('javax.crypto.Cipher', {
    ENCRYPT_MODE: 1,
    DECRYPT_MODE: 2,
    getInstance: function (transformation) {
      var mode = 0, key = null, iv = null, pending = [];
      var take = function (d) { return d == null ? new Int8Array(0) : bytesOf(d); };
      var all = function (last) {
        var parts = pending.concat([take(last)]), n = 0;
        parts.forEach(function (p) { n += p.length; });
        var out = new Int8Array(n), at = 0;
        parts.forEach(function (p) { out.set(p, at); at += p.length; });
        pending = [];
        return out;
      };
      return {
        init: function (m, k, params) {
          mode = Number(m);
          key = k && k.getEncoded ? k.getEncoded() : keyOf(k);
          iv = params ? (params.getIV ? params.getIV() : keyOf(params)) : null;
        },
        update: function (d) { pending.push(take(d)); return new Int8Array(0); },
        doFinal: function (d) { return B.cipher(transformation, key, iv, mode === 1, all(d)); },
        getAlgorithm: function () { return transformation; }
      };
    }
  });
  javaClass('org.jsoup.Jsoup', { parse: function (html) { return B.parseHtml(html == null ? '' : JsString(html)); } });

  // Packages and the top-level packages: a tree of names that ends in the
  // classes above; any other class is named but cannot be used.
  var packageOf = function (path) {
    var node = function () { throw new Error('Java class not available here: ' + path); };
    return new Proxy(node, {
      get: function (target, name) {
        if (typeof name !== 'string') return undefined;
        if (name === '__javaPackage') return path;
        if (name === '__javaClass' || name === 'then') return undefined;
        if (name === 'toString' || name === 'valueOf') return function () { return '[JavaPackage ' + path + ']'; };
        var full = path ? path + '.' + name : name;
        return classes[full] || packageOf(full);
      },
      construct: function () { throw new Error('Java class not available here: ' + path); }
    });
  };
  var Packages = packageOf('');
  define(global, 'Packages', Packages);
  ['javax', 'org', 'android', 'com'].forEach(function (top) { define(global, top, Packages[top]); });

  var addTo = function (into, what) {
    if (what == null) return;
    if (what.__javaClass) {
      into[simpleName(what.__javaClass)] = what;
      return;
    }
    var prefix = what.__javaPackage;
    if (typeof prefix !== 'string') return;
    Object.keys(classes).forEach(function (name) {
      if (name.lastIndexOf('.') === prefix.length && name.indexOf(prefix + '.') === 0)
        into[simpleName(name)] = classes[name];
    });
  };
  // JavaImporter(...): an object holding the classes and packages given,
  // and always java.lang's (so String inside with(...) is Java's String).
  define(global, 'JavaImporter', function () {
    var importer = {};
    addTo(importer, Packages.java.lang);
    var take = function () { for (var i = 0; i < arguments.length; i++) addTo(importer, arguments[i]); };
    take.apply(null, arguments);
    define(importer, 'importPackage', take);
    define(importer, 'importClass', take);
    return importer;
  });
  define(global, 'importPackage', function () { for (var i = 0; i < arguments.length; i++) addTo(global, arguments[i]); });
  define(global, 'importClass', function () { for (var i = 0; i < arguments.length; i++) addTo(global, arguments[i]); });

  delete global.__bridge;
})(this);
)JS";

const std::vector<std::string>& javaClassesScriptsMayUse() {
    static const std::vector<std::string> names = {
        "java.lang.String",      "java.lang.Thread",      "android.util.Base64",
        "java.util.Base64",      "java.util.Arrays",      "java.net.URLEncoder",
        "java.net.URLDecoder",   "javax.crypto.Cipher",   "javax.crypto.spec.SecretKeySpec",
        "javax.crypto.spec.IvParameterSpec", "org.jsoup.Jsoup"};
    return names;
}
