#pragma once

#include <optional>
#include <string>

#include "sites/cdownengin.h"

// Book index and chapter pages of the free section of the Qidian site. A
// chapter's text usually lives in a script file on the text-file server
// that the chapter page names, with its character set.
class CqidianDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;

    // The script file that a chapter page names.
    struct ScriptFile {
        std::string url;      // absolute, on the text-file server
        std::string charset;  // as declared: "UTF-8", or anything else for GBK
    };

    // The chapter list of an index page (owned by the caller), or null.
    static ChapterList* readChapterList(const std::string& page);
    // The script file named by a chapter page's content block, if any.
    static std::optional<ScriptFile> findScriptFile(const std::string& page);
    // The GBK text written by a script file, up to its last <p>; empty when
    // the file holds no write call.
    static std::string readScriptText(const std::string& script, const std::string& charset);
    // The GBK text of a chapter page that names no script file: its inline
    // text, or "VIP内容" for a paid chapter; throws "NETWORKERROR" when the
    // page holds neither.
    static std::string readPageText(const std::string& page);
};
