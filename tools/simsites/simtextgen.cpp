#include "simsites/simtextgen.h"

namespace {

template <typename T, int N>
constexpr int countOf(const T (&)[N]) {
    return N;
}

const char* const TitleWords[] = {
    "星辰", "天道", "龙城", "剑仙", "逆天", "武神", "帝尊", "风云", "九霄", "长生",
    "神墓", "仙路", "苍穹", "凡人", "修真", "大唐", "江湖", "侠客", "明月", "山河",
    "魔法", "都市", "传说", "纪元", "血脉", "天下", "无双", "至尊", "战神", "灵域",
    "妖刀", "青云", "紫川", "雪中", "烽火", "乱世", "神印", "天珠", "花间", "中原",
};
const char* const TitleEndings[] = {"传", "记", "录", "诀", "志", "变", "劫", "歌", "行", "谣"};
const char* const Surnames[] = {"唐", "萧", "林", "叶", "苏",   "楚",   "秦", "陆",
                                "沈", "顾", "江", "白", "南宫", "慕容", "夜"};
const char* const GivenNames[] = {"三少", "逸尘", "无忌", "青山", "墨白", "子轩", "若曦", "北辰",
                                  "南风", "听雨", "长歌", "天涯", "如风", "一笑", "小七"};
const char* const ChapterPhrases[] = {
    "风云再起", "初入江湖", "拜师学艺", "一剑破天", "夜探古墓", "血战到底",
    "柳暗花明", "绝处逢生", "不速之客", "暗流涌动", "惊天秘密", "故人重逢",
    "月下对饮", "大雪封山", "生死一线", "峰回路转", "尘埃落定", "新的开始",
};
const char* const Sentences[] = {
    "夜色渐深，山谷里只剩下风声。",
    "他抬起头，望着远处连绵的群山。",
    "这一剑，快得连影子都看不见。",
    "城门外早已聚满了看热闹的人群。",
    "少年握紧了手中的长剑，一步一步走上台阶。",
    "谁也没有想到，事情会变成这个样子。",
    "灯火映在湖面上，像一条流动的星河。",
    "老者捋了捋胡须，缓缓点头。",
    "雨越下越大，街上的行人纷纷躲进屋檐下。",
    "她转过身去，声音轻得几乎听不见。",
    "客栈里人声鼎沸，酒香四溢。",
    "远处传来一阵急促的马蹄声。",
    "三天之后，便是宗门大比的日子。",
    "他心中一动，隐隐觉得哪里不对。",
};
const char* const Colours[] = {"#FF0000", "#0000FF", "#008000", "red", "#999999"};
const char* const NonGbk[] = {"\xF0\x9F\x98\x80", "\xE2\x82\xAC"};  // U+1F600, U+20AC

// The ways a paragraph can end on the real sites.
const char* const Breaks[] = {"<br /><br />\n", "<br><br>", "<br/>\n", "<p>", "<br />\r\n"};

enum ParagraphKind { Plain, Dialogue, Coloured, Foreign, KindCount };

}  // namespace

SimTextGen::SimTextGen(uint64_t seed) : m_state(seed) {}

uint64_t SimTextGen::mix(uint64_t a, uint64_t b, uint64_t c) {
    SimTextGen gen(a ^ 0x5DEECE66Dull);
    gen.m_state ^= gen.next() + b;
    gen.m_state ^= gen.next() + c;
    return gen.next();
}

// splitmix64: small, fast and the same everywhere.
uint64_t SimTextGen::next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int SimTextGen::below(int count) { return static_cast<int>(next() % static_cast<uint64_t>(count)); }

const char* SimTextGen::pick(const char* const* list, int count) { return list[below(count)]; }

std::string SimTextGen::bookTitle() {
    std::string a = pick(TitleWords, countOf(TitleWords));
    std::string b = pick(TitleWords, countOf(TitleWords));
    switch (below(5)) {
        case 0:
            return a + b;
        case 1:
            return a + "之" + b;
        case 2:
            return a + b + pick(TitleEndings, countOf(TitleEndings));
        case 3:
            return a + " " + b;
        default:
            return "重生之" + a + b;
    }
}

std::string SimTextGen::authorName() {
    return std::string(pick(Surnames, countOf(Surnames))) + pick(GivenNames, countOf(GivenNames));
}

std::string SimTextGen::chapterTitle(int number) {
    return "第" + std::to_string(number) + "章 " + pick(ChapterPhrases, countOf(ChapterPhrases));
}

std::string SimTextGen::sentence() { return pick(Sentences, countOf(Sentences)); }

std::string SimTextGen::paragraph(int kind) {
    std::string text = "&nbsp;&nbsp;&nbsp;&nbsp;" + sentence();
    switch (kind) {
        case Dialogue:
            text += "他笑道：&quot;" + sentence() + "&quot;";
            break;
        case Coloured:
            text += std::string("<font color=\"") + pick(Colours, countOf(Colours)) + "\">" +
                    sentence() + "</font>";
            break;
        case Foreign:
            text +=
                std::string("一共花了九十九") + NonGbk[1] + "，他却开心地笑了" + NonGbk[0] + "。";
            break;
        default:
            if (below(2)) text += sentence();
    }
    return text;
}

std::string SimTextGen::chapterHtml(bool everyKind) {
    std::string html;
    int count = 8 + below(9);
    if (everyKind) {
        // One paragraph of each kind, ended by each break tag in turn.
        for (int kind = 0; kind < KindCount; ++kind) html += paragraph(kind) + Breaks[kind];
        html += paragraph(Plain) + Breaks[4];
    }
    for (int i = 0; i < count; ++i) {
        int kind = below(6) < 4 ? Plain : 1 + below(KindCount - 1);
        html += paragraph(kind) + pick(Breaks, countOf(Breaks));
    }
    return html + paragraph(Plain);
}
