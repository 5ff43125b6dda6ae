#pragma once

#include <cstdint>
#include <string>

// Deterministic Chinese book text (UTF-8) for the simulated catalogue. The
// same seed gives the same text on every machine and standard library: the
// generator uses its own mixing function, never <random> distributions.
class SimTextGen {
public:
    explicit SimTextGen(uint64_t seed);

    // A seed derived from several numbers, for independent generators (one
    // per book, one per chapter) that need no shared state.
    static uint64_t mix(uint64_t a, uint64_t b, uint64_t c = 0);

    uint64_t next();
    // A number in 0..count-1; count must be positive.
    int below(int count);

    // A book title; now and then with a space, which the sites' search
    // pages write as "&nbsp;".
    std::string bookTitle();
    std::string authorName();
    // "第12章 风云再起": the number and a phrase.
    std::string chapterTitle(int number);
    // The HTML fragment of a chapter's text: paragraphs with "&nbsp;"
    // indents, the break tags <br>, <br />, <br/> and <p>, colour font tags,
    // "&quot;" and characters GBK lacks (U+1F600, U+20AC). With everyKind,
    // every one of these occurs at least once; otherwise at random. Never
    // holds "</div>", "'" or a raw double quote outside a tag.
    std::string chapterHtml(bool everyKind);

private:
    const char* pick(const char* const* list, int count);
    std::string sentence();
    std::string paragraph(int kind);

    uint64_t m_state;
};
