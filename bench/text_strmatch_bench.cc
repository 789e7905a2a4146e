// SPDX-License-Identifier: MIT
// The precompiled matcher beside glibc's memmem (what C users have) and
// std::boyer_moore_horspool_searcher, on two texts of 4 MiB: English-like text (words drawn by
// their frequency in English, in sentences) and random bytes. Needles of 2 to 256 bytes are
// chosen to occur rarely, and one copy ends the text; every search finds all occurrences, so
// each pass reads the whole text. The case-insensitive matcher is held to a loop that
// lower-cases the text piece by piece and runs memmem on the pieces.
#include <benchmark/benchmark.h>
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kel.h"
#include "kel_strmatch.h"

namespace {

// Static initialisation registers one benchmark for each combination of matcher, kind of text and
// needle length, and nothing is generated until one of them runs. A run builds its text and needle
// from fixed seeds, so matchers given the same kind and length search identical bytes. It then
// counts the expected matches with memmem, prepares its matcher, and hands both to a shared loop
// that walks the text from hit to hit. Only that walk is timed; building texts, choosing needles
// and compiling patterns happen before it. The count of the last pass is compared with the
// expected one, so a matcher that misses or invents a hit is reported as an error instead of as a
// fast time.
constexpr std::size_t kTextSize = 4 << 20;
// There are 13 * 2 * 3 = 78 case-sensitive and 7 * 2 = 14 case-insensitive benchmarks, so one
// repetition of all 92 measures for at least about 18 seconds, besides the setup.
constexpr double kMinTime = 0.2;  // seconds per repetition: a pass takes about a millisecond

// Common English words, most frequent first; a word's weight is 1 / its rank, as word
// frequencies in English text roughly are.
constexpr const char *kWords[] = {
    "the",        "of",          "and",        "to",       "a",         "in",         "is",
    "it",         "you",         "that",       "he",       "was",       "for",        "on",
    "are",        "with",        "as",         "I",        "his",       "they",       "be",
    "at",         "one",         "have",       "this",     "from",      "or",         "had",
    "by",         "not",         "word",       "but",      "what",      "some",       "we",
    "can",        "out",         "other",      "were",     "all",       "there",      "when",
    "up",         "use",         "your",       "how",      "said",      "an",         "each",
    "she",        "which",       "do",         "their",    "time",      "if",         "will",
    "way",        "about",       "many",       "then",     "them",      "write",      "would",
    "like",       "so",          "these",      "her",      "long",      "make",       "thing",
    "see",        "him",         "two",        "has",      "look",      "more",       "day",
    "could",      "go",          "come",       "did",      "number",    "sound",      "no",
    "most",       "people",      "my",         "over",     "know",      "water",      "than",
    "call",       "first",       "who",        "may",      "down",      "side",       "been",
    "now",        "find",        "any",        "new",      "work",      "part",       "take",
    "get",        "place",       "made",       "live",     "where",     "after",      "back",
    "little",     "only",        "round",      "man",      "year",      "came",       "show",
    "every",      "good",        "me",         "give",     "our",       "under",      "name",
    "very",       "through",     "just",       "form",     "sentence",  "great",      "think",
    "say",        "help",        "low",        "line",     "differ",    "turn",       "cause",
    "much",       "mean",        "before",     "move",     "right",     "boy",        "old",
    "too",        "same",        "tell",       "does",     "set",       "three",      "want",
    "air",        "well",        "also",       "play",     "small",     "end",        "put",
    "home",       "read",        "hand",       "port",     "large",     "spell",      "add",
    "even",       "land",        "here",       "must",     "big",       "high",       "such",
    "follow",     "act",         "why",        "ask",      "men",       "change",     "went",
    "light",      "kind",        "off",        "need",     "house",     "picture",    "try",
    "us",         "again",       "animal",     "point",    "mother",    "world",      "near",
    "build",      "self",        "earth",      "father",   "head",      "stand",      "own",
    "page",       "should",      "country",    "found",    "answer",    "school",     "grow",
    "study",      "still",       "learn",      "plant",    "cover",     "food",       "sun",
    "four",       "between",     "state",      "keep",     "eye",       "never",      "last",
    "let",        "thought",     "city",       "tree",     "cross",     "farm",       "hard",
    "start",      "might",       "story",      "saw",      "far",       "sea",        "draw",
    "left",       "late",        "run",        "while",    "press",     "close",      "night",
    "real",       "life",        "few",        "north",    "open",      "seem",       "together",
    "next",       "white",       "children",   "begin",    "got",       "walk",       "example",
    "ease",       "paper",       "group",      "always",   "music",     "those",      "both",
    "mark",       "often",       "letter",     "until",    "mile",      "river",      "car",
    "feet",       "care",        "second",     "book",     "carry",     "took",       "science",
    "eat",        "room",        "friend",     "began",    "idea",      "fish",       "mountain",
    "stop",       "once",        "base",       "hear",     "horse",     "cut",        "sure",
    "watch",      "color",       "face",       "wood",     "main",      "enough",     "plain",
    "girl",       "usual",       "young",      "ready",    "above",     "ever",       "red",
    "list",       "though",      "feel",       "talk",     "bird",      "soon",       "body",
    "dog",        "family",      "direct",     "pose",     "leave",     "song",       "measure",
    "door",       "product",     "black",      "short",    "numeral",   "class",      "wind",
    "question",   "happen",      "complete",   "ship",     "area",      "half",       "rock",
    "order",      "fire",        "south",      "problem",  "piece",     "told",       "knew",
    "pass",       "since",       "top",        "whole",    "king",      "space",      "heard",
    "best",       "hour",        "better",     "true",     "during",    "hundred",    "five",
    "remember",   "step",        "early",      "hold",     "west",      "ground",     "interest",
    "reach",      "fast",        "verb",       "sing",     "listen",    "six",        "table",
    "travel",     "less",        "morning",    "ten",      "simple",    "several",    "vowel",
    "toward",     "war",         "lay",        "against",  "pattern",   "slow",       "center",
    "love",       "person",      "money",      "serve",    "appear",    "road",       "map",
    "rain",       "rule",        "govern",     "pull",     "cold",      "notice",     "voice",
    "unit",       "power",       "town",       "fine",     "certain",   "fly",        "fall",
    "lead",       "cry",         "dark",       "machine",  "note",      "wait",       "plan",
    "figure",     "star",        "box",        "noun",     "field",     "rest",       "correct",
    "able",       "pound",       "done",       "beauty",   "drive",     "stood",      "contain",
    "front",      "teach",       "week",       "final",    "gave",      "green",      "oh",
    "quick",      "develop",     "ocean",      "warm",     "free",      "minute",     "strong",
    "special",    "mind",        "behind",     "clear",    "tail",      "produce",    "fact",
    "street",     "inch",        "multiply",   "nothing",  "course",    "stay",       "wheel",
    "full",       "force",       "blue",       "object",   "decide",    "surface",    "deep",
    "moon",       "island",      "foot",       "system",   "busy",      "test",       "record",
    "boat",       "common",      "gold",       "possible", "plane",     "stead",      "dry",
    "wonder",     "laugh",       "thousand",   "ago",      "ran",       "check",      "game",
    "shape",      "equate",      "hot",        "miss",     "brought",   "heat",       "snow",
    "tire",       "bring",       "yes",        "distant",  "fill",      "east",       "paint",
    "language",   "among",       "grand",      "ball",     "yet",       "wave",       "drop",
    "heart",      "am",          "present",    "heavy",    "dance",     "engine",     "position",
    "arm",        "wide",        "sail",       "material", "size",      "vary",       "settle",
    "speak",      "weight",      "general",    "ice",      "matter",    "circle",     "pair",
    "include",    "divide",      "syllable",   "felt",     "perhaps",   "pick",       "sudden",
    "count",      "square",      "reason",     "length",   "represent", "art",        "subject",
    "region",     "energy",      "hunt",       "probable", "bed",       "brother",    "egg",
    "ride",       "cell",        "believe",    "fraction", "forest",    "sit",        "race",
    "window",     "store",       "summer",     "train",    "sleep",     "prove",      "lone",
    "leg",        "exercise",    "wall",       "catch",    "mount",     "wish",       "sky",
    "board",      "joy",         "winter",     "sat",      "written",   "wild",       "instrument",
    "kept",       "glass",       "grass",      "cow",      "job",       "edge",       "sign",
    "visit",      "past",        "soft",       "fun",      "bright",    "gas",        "weather",
    "month",      "million",     "bear",       "finish",   "happy",     "hope",       "flower",
    "clothe",     "strange",     "gone",       "jump",     "baby",      "eight",      "village",
    "meet",       "root",        "buy",        "raise",    "solve",     "metal",      "whether",
    "push",       "seven",       "paragraph",  "third",    "shall",     "held",       "hair",
    "describe",   "cook",        "floor",      "either",   "result",    "burn",       "hill",
    "safe",       "cat",         "century",    "consider", "type",      "law",        "bit",
    "coast",      "copy",        "phrase",     "silent",   "tall",      "sand",       "soil",
    "roll",       "temperature", "finger",     "industry", "value",     "fight",      "lie",
    "beat",       "excite",      "natural",    "view",     "sense",     "ear",        "else",
    "quite",      "broke",       "case",       "middle",   "kill",      "son",        "lake",
    "moment",     "scale",       "loud",       "spring",   "observe",   "child",      "straight",
    "consonant",  "nation",      "dictionary", "milk",     "speed",     "method",     "organ",
    "pay",        "age",         "section",    "dress",    "cloud",     "surprise",   "quiet",
    "stone",      "tiny",        "climb",      "cool",     "design",    "poor",       "lot",
    "experiment", "bottom",      "key",        "iron",     "single",    "stick",      "flat",
    "twenty",     "skin",        "smile",      "crease",   "hole",      "trade",      "melody",
    "trip",       "office",      "receive",    "row",      "mouth",     "exact",      "symbol",
    "die",        "least",       "trouble",    "shout",    "except",    "wrote",      "seed",
    "tone",       "join",        "suggest",    "clean",    "break",     "lady",       "yard",
    "rise",       "bad",         "blow",       "oil",      "blood",     "touch",      "grew",
    "cent",       "mix",         "team",       "wire",     "cost",      "lost",       "brown",
    "wear",       "garden",      "equal",      "sent",     "choose",    "fell",       "fit",
    "flow",       "fair",        "bank",       "collect",  "save",      "control",    "decimal",
    "gentle",     "woman",       "captain",    "practice", "separate",  "difficult",  "doctor",
    "please",     "protect",     "noon",       "whose",    "locate",    "ring",       "character",
    "insect",     "caught",      "period",     "indicate", "radio",     "spoke",      "atom",
    "human",      "history",     "effect",     "electric", "expect",    "crop",       "modern",
    "element",    "hit",         "student",    "corner",   "party",     "supply",     "bone",
    "rail",       "imagine",     "provide",    "agree",    "thus",      "capital",    "chair",
    "danger",     "fruit",       "rich",       "thick",    "soldier",   "process",    "operate",
    "guess",      "necessary",   "sharp",      "wing",     "create",    "neighbor",   "wash",
    "bat",        "rather",      "crowd",      "corn",     "compare",   "poem",       "string",
    "bell",       "depend",      "meat",       "rub",      "tube",      "famous",     "dollar",
    "stream",     "fear",        "sight",      "thin",     "triangle",  "planet",     "hurry",
    "chief",      "colony",      "clock",      "mine",     "tie",       "enter",      "major",
    "fresh",      "search",      "send",       "yellow",   "gun",       "allow",      "print",
    "dead",       "spot",        "desert",     "suit",     "current",   "lift",       "rose",
    "continue",   "block",       "chart",      "hat",      "sell",      "success",    "company",
    "subtract",   "event",       "particular", "deal",     "swim",      "term",       "opposite",
    "wife",       "shoe",        "shoulder",   "spread",   "arrange",   "camp",       "invent",
    "cotton",     "born",        "determine",  "quart",    "nine",      "truck",      "noise",
    "level",      "chance",      "gather",     "shop",     "stretch",   "throw",      "shine",
    "property",   "column",      "molecule",   "select",   "wrong",     "gray",       "repeat",
    "require",    "broad",       "prepare",    "salt",     "nose",      "plural",     "anger",
    "claim",      "continent",   "oxygen",     "sugar",    "death",     "pretty",     "skill",
    "women",      "season",      "solution",   "magnet",   "silver",    "thank",      "branch",
    "match",      "suffix",      "especially", "fig",      "afraid",    "huge",       "sister",
    "steel",      "discuss",     "forward",    "similar",  "guide",     "experience", "score",
    "apple",      "bought",      "led",        "pitch",    "coat",      "mass",       "card",
    "band",       "rope",        "slip",       "win",      "dream",     "evening",    "condition",
    "feed",       "tool",        "total",      "basic",    "smell",     "valley",     "nor",
    "double",     "seat",        "arrive",     "master",   "track",     "parent",     "shore",
    "division",   "sheet",       "substance",  "favor",    "connect",   "post",       "spend",
    "chord",      "fat",         "glad",       "original", "share",     "station",    "dad",
    "bread",      "charge",      "proper",     "bar",      "offer",     "segment",    "slave",
    "duck",       "instant",     "market",     "degree",   "populate",  "chick",      "dear",
    "enemy",      "reply",       "drink",      "occur",    "support",   "speech",     "nature",
    "range",      "steam",       "motion",     "path",     "liquid",    "log",        "meant",
    "quotient",   "teeth",       "shell",      "neck",
};

// A generator whose output is the same on every machine: the engine is fully specified, and
// draws are taken from it by hand rather than through library distributions.
class Draw {
  public:
    // Equal seeds give equal sequences; the callers rely on this to rebuild the same text and
    // needle for each matcher.
    explicit Draw(std::uint32_t seed) : rng_(seed) {}
    // Gives a value from 0 to n - 1, so n must not be 0. The remainder is exactly even when n is a
    // power of two, as with 256 or 1 << 30; for 17 or 12 the lowest values are favoured by at most
    // one draw in 2^32, which does not matter here.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  private:
    // Each draw advances this state, so the order and number of draws are part of the result: one
    // draw more in a generator changes the rest of its text, and with it the needles and match
    // counts.
    std::mt19937 rng_;
};

// Sentences of 4 to 20 words drawn by frequency, the first capitalised, now and then a comma
// after a word; a line ends after about 70 bytes.
std::string english(std::size_t size, std::uint32_t seed) {
    // Running sums of the weights: 1, 1.5, 1.833 and so on, built on the first call and shared by
    // later ones. They rise strictly, which the binary search below needs.
    static const std::vector<double> cumulative = [] {
        std::vector<double> c;
        double sum = 0;
        for (std::size_t i = 0; i < std::size(kWords); ++i) c.push_back(sum += 1.0 / (i + 1));
        return c;
    }();
    Draw d(seed);
    std::string text;
    // Only saves reallocations. The loop stops between sentences, so the last one may run past the
    // reserve, and the string then grows by itself.
    text.reserve(size + 64);
    // Bytes since the last newline, counting a word and the blank after it but not commas or full
    // stops. It carries over from one sentence to the next, so lines break independently of
    // sentences.
    std::size_t line = 0;
    while (text.size() < size) {
        // below(17) yields 0 to 16, hence 4 to 20 words.
        const std::uint32_t words = 4 + d.below(17);
        for (std::uint32_t w = 0; w < words; ++w) {
            // Scales a 30-bit draw to the range from 0 up to, but not including, the sum of all
            // weights.
            const double x = cumulative.back() * d.below(1u << 30) / double(1u << 30);
            // The first running sum greater than x names the word, so word k owns an interval as
            // wide as its weight. With x = 0.4 the sum 1 is found and k is 0, "the"; with x = 1.2
            // it is 1.5 and k is 1, "of"; x = 1 exactly also gives 1, as the comparison is strict.
            const std::size_t k =
                std::upper_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin();
            // The min keeps the index inside the table even if the search returned the end. The
            // word is copied because its first letter may be changed.
            std::string word = kWords[std::min(k, std::size(kWords) - 1)];
            // The cast matters because toupper is defined only for EOF and values an unsigned char
            // can hold, while a plain char may be negative.
            if (w == 0) word[0] = static_cast<char>(toupper(static_cast<unsigned char>(word[0])));
            text += word;
            line += word.size() + 1;
            // The last word takes the full stop and skips the comma draw; each other word has a
            // chance of 1 in 12 of a comma.
            if (w + 1 == words) {
                text += '.';
            } else if (d.below(12) == 0) {
                text += ',';
            }
            // The newline takes the place of the blank, so words are always one whitespace byte
            // apart, and a needle cut from such a text can contain a newline.
            if (line > 70) {
                text += '\n';
                line = 0;
            } else {
                text += ' ';
            }
        }
    }
    // The loop ends with at least size bytes, so this only ever shortens the text; it may cut the
    // last word or sentence.
    text.resize(size);
    return text;
}

// All 256 byte values are drawn, NUL among them, so the text must be handled by its length and
// never as a C string.
std::string random_bytes(std::size_t size, std::uint32_t seed) {
    Draw d(seed);
    std::string text(size, '\0');
    for (char &c : text) c = static_cast<char>(d.below(256));
    return text;
}

// Counts overlapping matches and supplies the reference figure for the benchmarks. The needle must
// not be empty: the walk relies on a hit lying at least one byte before the end, so that p never
// passes it.
std::size_t occurrences(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (const char *p = text.data(), *end = p + text.size();;) {
        const void *hit =
            memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
        if (hit == nullptr) return n;
        ++n;
        // Resumes one byte after the start of the hit, not after its end: "aa" occurs three times
        // in "aaaa". find_all steps the same way, and the two must agree or the counts would
        // differ.
        p = static_cast<const char *>(hit) + 1;
    }
}

// A text with a needle of len bytes that occurs in it rarely: of 64 pieces of len bytes taken
// from another text of the same kind, the one found least often in this text (no piece holds
// a NUL, which would end the pattern). One more copy of it ends the text.
struct Haystack {
    std::string text, needle;
};

// The result depends only on the two arguments. The base texts are built once, both of them on the
// first call whichever is asked for, and reused for each length; the caller gets its own copy with
// the needle written at the end.
Haystack haystack(bool is_english, std::size_t len) {
    auto make = [&](std::size_t size, std::uint32_t seed) {
        return is_english ? english(size, seed) : random_bytes(size, seed);
    };
    static const std::string english_text = english(kTextSize, 1);
    static const std::string random_text = random_bytes(kTextSize, 1);
    const std::string &base = is_english ? english_text : random_text;
    // The seed must differ from the 1 used for the base text. With the same seed this would be a
    // prefix of that text, and each piece taken from it would be certain to occur there. Since 7 +
    // len is at least 9 for the lengths used, the two never coincide.
    const std::string other = make(1 << 16, static_cast<std::uint32_t>(7 + len));
    Draw d(static_cast<std::uint32_t>(len));
    Haystack h;
    // Starting at the largest value lets the first usable piece win; after that only a strictly
    // lower count replaces it, so the earliest of equal pieces is kept.
    std::size_t fewest = SIZE_MAX;
    for (int tries = 0; tries < 64; ++tries) {
        // Offsets end at other.size() - len - 1, so the piece has its full length; len must stay
        // below the 65536 bytes of the other text.
        std::string piece =
            other.substr(d.below(static_cast<std::uint32_t>(other.size() - len)), len);
        // This matters for long random needles: a piece of 256 random bytes is free of NUL with a
        // chance of (255/256)^256, about 37%, so about 23 of the 64 tries remain.
        if (piece.find('\0') != std::string::npos) continue;
        // A whole pass over 4 MiB for each piece, which makes this the slow part of the setup. A
        // count of 0 is welcome and common: a given string of 3 random bytes is expected only
        // 4194304 / 16777216 = 0.25 times, while one of 2 bytes is expected 64 times.
        const std::size_t n = occurrences(base, piece);
        if (n < fewest) {
            fewest = n;
            h.needle = piece;
        }
    }
    // The copy replaces the last len bytes, so the text stays at exactly kTextSize and throughputs
    // compare across lengths. Overwriting the tail can remove an occurrence or form one across the
    // seam, so the callers count again in this text instead of using fewest + 1.
    h.text = base.substr(0, kTextSize - len) + h.needle;
    return h;
}

// Calls find(from, length) from the start of the text and again after every hit, counting
// them; the count must be want (as found by memmem).
template <typename Find>
void find_all(benchmark::State &state, const Haystack &h, std::size_t want, Find find) {
    // Declared outside the timed loop so that the check after it can see the count of the last
    // pass.
    std::size_t got = 0;
    for (auto _ : state) {
        got = 0;
        // find must return the start of the first match at or after p, or null. It must also cope
        // with fewer bytes than the needle has: as the needle ends the text, the last call of a
        // pass gets m - 1 bytes, for instance 1 byte for a needle of 2.
        for (const char *p = h.text.data(), *end = p + h.text.size();;) {
            const char *hit = find(p, static_cast<std::size_t>(end - p));
            if (hit == nullptr) break;
            ++got;
            p = hit + 1;
        }
        // Makes the count observable, so the compiler can't drop the searches.
        benchmark::DoNotOptimize(got);
    }
    // Compared after the timing, so the check costs the measured loop nothing.
    if (got != want) state.SkipWithError("wrong number of matches");
    state.counters["matches"] = static_cast<double>(want);
    // Windows whose first and last bytes are the needle's (exactly): how often a filter on
    // those two bytes has to look closer.
    std::size_t pairs = 0;
    const std::size_t m = h.needle.size();
    // Written as i + m <= size because a subtraction could wrap around in unsigned arithmetic. For
    // a needle of 2 bytes the pairs are simply its exact occurrences; in random text about 4194304
    // / 65536 = 64 are expected at any length.
    for (std::size_t i = 0; i + m <= h.text.size(); ++i)
        pairs += h.text[i] == h.needle[0] && h.text[i + m - 1] == h.needle[m - 1];
    state.counters["anchor_pairs"] = static_cast<double>(pairs);
    // One pass counts as one reading of the text, however many calls to find it took.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.text.size()));
}

void match_kel(benchmark::State &state, bool english_text, std::size_t len) {
    const Haystack h = haystack(english_text, len);
    kel_pool_t *pool;
    kel_pool_create(&pool, nullptr);
    // The last argument is 1 here and 0 in the case-insensitive run. The pattern is compiled
    // before the timed loop, so the figures show searching alone.
    const kel_strmatch_pattern *pat = kel_strmatch_precompile(pool, h.needle.c_str(), 1);
    find_all(state, h, occurrences(h.text, h.needle),
             [pat](const char *s, std::size_t n) { return kel_strmatch(pat, s, n); });
    // The pattern was made with this pool, so the pool may go only after find_all has made its
    // last search.
    kel_pool_destroy(pool);
}

void match_memmem(benchmark::State &state, bool english_text, std::size_t len) {
    const Haystack h = haystack(english_text, len);
    // The expected count comes from memmem as well, so here the check tests the walk in find_all
    // against the one in occurrences.
    find_all(state, h, occurrences(h.text, h.needle), [&h](const char *s, std::size_t n) {
        return static_cast<const char *>(memmem(s, n, h.needle.data(), h.needle.size()));
    });
}

void match_bmh(benchmark::State &state, bool english_text, std::size_t len) {
    const Haystack h = haystack(english_text, len);
    // The searcher keeps iterators into h.needle, so h has to outlive it and its needle must not
    // change. Its skip table is built here, outside the timing.
    const std::boyer_moore_horspool_searcher searcher(h.needle.begin(), h.needle.end());
    find_all(state, h, occurrences(h.text, h.needle), [&searcher](const char *s, std::size_t n) {
        const char *hit = std::search(s, s + n, searcher);
        // std::search reports failure by returning the end of the range, which find_all would take
        // for a hit; it is turned into the null that find_all expects.
        return hit == s + n ? nullptr : hit;
    });
}

// ---- Case-insensitive ----

// The needle with every other letter upper-cased, searched for in the English-like text.
Haystack folded_haystack(std::size_t len) {
    // The copy that ends the text was written before the needle changes, so the text keeps its own
    // case and that copy matches only when case is ignored.
    Haystack h = haystack(true, len);
    // Steps over bytes, not letters: positions 0, 2, 4 and so on are raised, and a blank or comma
    // there stays as it is. "water" becomes "WaTeR".
    for (std::size_t i = 0; i < h.needle.size(); i += 2)
        h.needle[i] = static_cast<char>(toupper(static_cast<unsigned char>(h.needle[i])));
    return h;
}

// Lower-casing works byte for byte and keeps lengths, so an exact count on the lowered copies
// equals the count of matches with case ignored. Copies are used because the benchmark must still
// search the text in mixed case.
std::size_t folded_occurrences(const Haystack &h) {
    std::string lower_text(h.text), lower_needle(h.needle);
    for (char &c : lower_text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (char &c : lower_needle) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return occurrences(lower_text, lower_needle);
}

void nocase_kel(benchmark::State &state, std::size_t len) {
    const Haystack h = folded_haystack(len);
    kel_pool_t *pool;
    kel_pool_create(&pool, nullptr);
    const kel_strmatch_pattern *pat = kel_strmatch_precompile(pool, h.needle.c_str(), 0);
    // The expected count must be the folded one: the needle was picked for being rare in its exact
    // form, and other spellings in the text, such as a capital at the start of a sentence, add
    // matches.
    find_all(state, h, folded_occurrences(h),
             [pat](const char *s, std::size_t n) { return kel_strmatch(pat, s, n); });
    kel_pool_destroy(pool);
}

// What a C user writes: lower-case the text 64 KiB at a time into a buffer (each piece
// starting len - 1 bytes before the last one ended, so no match is cut) and memmem each.
void nocase_lower_memmem(benchmark::State &state, std::size_t len) {
    const Haystack h = folded_haystack(len);
    // A lowered copy made once, outside the timing; h.needle stays in mixed case, and find_all
    // uses that form for its anchor_pairs counter.
    std::string needle(h.needle);
    for (char &c : needle) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Must exceed the needle length less one, or the step at the end of the loop would not move
    // forward; the longest needle is 256 bytes.
    constexpr std::size_t kPiece = 64 * 1024;
    // Allocated once and reused by each call, so the timing holds no allocation.
    std::vector<char> buf(kPiece);
    find_all(state, h, folded_occurrences(h), [&](const char *s, std::size_t n) -> const char * {
        // Returns null without lowering anything when fewer bytes than the needle remain, as in
        // the last call of each pass.
        for (std::size_t at = 0; at + needle.size() <= n;) {
            const std::size_t take = std::min(kPiece, n - at);
            for (std::size_t i = 0; i < take; ++i)
                buf[i] = static_cast<char>(tolower(static_cast<unsigned char>(s[at + i])));
            const void *hit = memmem(buf.data(), take, needle.data(), needle.size());
            // The offset in the buffer is carried back to the original text, since find_all
            // continues from the returned pointer. The next call starts just after the hit and
            // lowers the rest of this piece again, so each match adds to the cost.
            if (hit != nullptr) return s + at + (static_cast<const char *>(hit) - buf.data());
            if (at + take == n) break;
            // With a needle of 4 bytes and a full piece, at moves by 65536 - 3 = 65533. A match
            // starting at 65532 still fits in the first piece, and one starting at 65533 is seen
            // whole in the second.
            at += take - (needle.size() - 1);
        }
        return nullptr;
    });
}

// Each length must be at least 1 and below the 65536 bytes that needles are cut from.
constexpr std::size_t kLengths[] = {2, 3, 4, 5, 6, 8, 12, 16, 24, 32, 64, 128, 256};
constexpr std::size_t kFoldedLengths[] = {2, 4, 8, 16, 32, 64, 256};

// Returns a value only so that it can initialise a constant at namespace scope and so run before
// main.
bool register_all() {
    using Fn = std::function<void(benchmark::State &)>;
    // std::function gives the differing lambdas one type to pass; registering stores the function
    // without running it.
    auto add = [](const std::string &name, Fn fn) {
        benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->MinTime(kMinTime);
    };
    for (bool en : {true, false}) {
        for (std::size_t len : kLengths) {
            // Yields names such as "BM_Strmatch/kel/en/16", with the matcher in the middle, so a
            // filter can pick a matcher, a text or a length.
            const std::string args = std::string(en ? "/en/" : "/random/") + std::to_string(len);
            // Captured by value because the benchmarks run long after these loop variables are
            // gone. The three matchers for one text and length are registered in a row, which puts
            // their results side by side.
            add("BM_Strmatch/kel" + args, [en, len](auto &s) { match_kel(s, en, len); });
            add("BM_Strmatch/memmem" + args, [en, len](auto &s) { match_memmem(s, en, len); });
            add("BM_Strmatch/bmh" + args, [en, len](auto &s) { match_bmh(s, en, len); });
        }
    }
    for (std::size_t len : kFoldedLengths) {
        const std::string args = "/en/" + std::to_string(len);
        add("BM_StrmatchNocase/kel" + args, [len](auto &s) { nocase_kel(s, len); });
        add("BM_StrmatchNocase/lower_memmem" + args,
            [len](auto &s) { nocase_lower_memmem(s, len); });
    }
    return true;
}

// Exists for the side effect of its initialiser; the attribute silences the warning about a
// constant that nothing reads.
[[maybe_unused]] const bool registered = register_all();

}  // namespace
