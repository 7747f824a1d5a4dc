#pragma once

#include "scene/scene_desc.h"
#include "tile/tile_feature.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class EMatcherType : uint32_t
{
    Any = 0,
    None = 1,
    All = 2,
    Equals = 3,
    Exists = 4,
    Range = 5,
    Regex = 6,
};

struct Matcher;

// Children beyond this many live in a block of their own instead of inside the node.
constexpr int32_t kMatcherInlineChildren = 32;
// Longer texts never match a regular expression, and longer patterns never compile. Patterns are
// RE2's syntax, matched in time linear in the text and with bounded stack; back-references and
// look-arounds are not part of it, so such a pattern does not compile.
constexpr size_t kMatcherMaxRegexLength = 4096;

struct MatcherGroup
{
    Matcher** begin;
    Matcher** end;
    Matcher** capacityEnd;
    Matcher* room[kMatcherInlineChildren];
};

struct MatcherEquals
{
    char* key;
    char* value;
    // The value read as a number once, at construction.
    double number;
    uint8_t hasNumber;
    uint8_t isTrue;
};

struct MatcherExists
{
    char* key;
};

struct MatcherRange
{
    char* key;
    double min;
    double max;
};

struct MatcherRegex
{
    char* key;
    char* pattern;
    // The RE2 expression, compiled once at construction; null when the pattern does not compile
    // (logged).
    void* compiled;
};

// One node of a layer's condition tree: a single zero-filled block from MemAlloc that owns its
// texts and children. A null node, or a null child, always holds. Trees never change after they
// are built, so any number of threads may evaluate one at once.
struct Matcher
{
    union
    {
        MatcherGroup group;
        MatcherEquals equals;
        MatcherExists exists;
        MatcherRange range;
        MatcherRegex regex;
    };
    EMatcherType type;
};

// A feature's properties, looked up by exact name.
using MatcherStringProperties = TileTextProperties;
using MatcherNumericProperties = TileNumberProperties;

// A tree as one layer of a tile decides it, made once per layer by MatcherResolveKeys: its leaves'
// keys looked up in the layer's key table (TileKey), so that a feature's lookups compare key
// ranks, and what the layer decides alone folded away (a leaf on a key the layer lacks holds
// for none of its features). The steps run depth first; a group's step is followed by its
// children's. A leaf's step holds what its condition compares, so that a feature's reads need not
// visit the tree.
struct MatcherKeys
{
    enum class EStep : uint8_t
    {
        True,
        False,
        Any,
        All,
        None,
        // The negation of the one step that follows: what None of one child leaves.
        Not,
        // Equals of a value that is no number: the text alone.
        EqualsText,
        // Equals of a number's text, or IsTrue: the text or the number.
        EqualsTextOrNumber,
        Exists,
        Range,
        Regex,
        // A leaf on a store made by hand, which has no ranks: read by name.
        ByName,
    };
    struct Step
    {
        EStep kind = EStep::True;
        // A leaf's result is negated: None of that one leaf.
        bool negated = false;
        // A group's children, and the steps of the whole group, itself included.
        uint32_t children = 0;
        uint32_t size = 1;
        // The leaf's key rank in the layer (TileKey::Index).
        uint32_t rank = TileKey::kAbsent;
        // Equals: the text (zero-terminated) and its length, and the number it also equals.
        const char* text = nullptr;
        uint32_t textSize = 0;
        // Equals' number, or Range's bounds.
        double number = 0.0;
        double max = 0.0;
        // The leaf, for what is not held here (Regex, ByName).
        const Matcher* leaf = nullptr;
        // An Equals' values in holds, or kNoValues: where the layer's values that equal it have
        // their bits (a value's index is its bit), so that a feature's value is one bit to read,
        // not a text to compare. Marked in a layer of no more values than features.
        uint32_t valuesAt = kNoValues;
    };
    static constexpr uint32_t kNoValues = ~0u;
    const Matcher* root = nullptr;
    const TileFeatureStore* store = nullptr;
    std::vector<Step> steps;
    std::vector<uint64_t> holds;
    // When the layer decides the tree alone (its one step is True or False): the result for each
    // of its features, read without a call. Else -1. An Equals none of the layer's marked values
    // equals holds for none of its features, as one on a key the layer lacks.
    int8_t decided = -1;
    // The tree is one Equals of a text, or None of it (its one step EqualsText), as most
    // conditions are: read inline, without a call.
    bool oneText = false;

    // The tree's result for properties of the layer, without evaluating it, where decided holds.
    bool Decides(const TileTextProperties& strings, const TileNumberProperties& numbers, const Matcher* node) const
    {
        return decided >= 0 && Reads(strings, numbers, node);
    }
    // Whether these keys were made for the tree and the properties are of their layer.
    bool Reads(const TileTextProperties& strings, const TileNumberProperties& numbers, const Matcher* node) const
    {
        return root == node && strings.Store() == store && numbers.Store() == store;
    }
    // The bit of a value of the layer in an Equals step's marks (valuesAt set).
    bool Marked(const Step& step, uint32_t value) const
    {
        return (holds[step.valuesAt + value / 64] >> (value % 64) & 1u) != 0;
    }
    // Whether a text value of the layer equals an Equals step's text.
    bool TextEquals(const Step& step, uint32_t value) const;
};

// Group nodes take ownership of their children, kept in the given order.
Matcher* MatcherCreateAny(const std::vector<Matcher*>& children);
Matcher* MatcherCreateAll(const std::vector<Matcher*>& children);
Matcher* MatcherCreateNone(const std::vector<Matcher*>& children);

Matcher* MatcherCreateEquals(const char* key, const char* value);
Matcher* MatcherCreateIsTrue(const char* key);
Matcher* MatcherCreateExists(const char* key);
Matcher* MatcherCreateRange(const char* key, double min, double max);
// Up to the largest finite double.
Matcher* MatcherCreateRangeMin(const char* key, double min);
// From zero, not from the lowest double.
Matcher* MatcherCreateRangeMax(const char* key, double max);
Matcher* MatcherCreateRegex(const char* key, const char* pattern);
// Whether a condition's pattern compiles as its leaf compiles it; otherwise false with the reason
// in error. Logs nothing, so an editor may check a pattern every frame.
bool MatcherPatternCompiles(const std::string& pattern, std::string& error);

// "Any" and every unknown text give None: only the condition kinds of a row are named here.
EMatcherType MatcherTypeFromString(const std::string& text);
// The leaf for one row of a layer's condition lists; null (always true) for a row whose type
// makes no leaf.
Matcher* MatcherFromDesc(const SceneDesc::LayerDesc::MatcherDesc& desc);
Matcher* MatcherClone(const Matcher* node);
void MatcherFree(Matcher* node);
bool MatcherEvaluate(const Matcher* node, const MatcherStringProperties& strings,
                     const MatcherNumericProperties& numbers);
// Valid while the tree and the store live.
MatcherKeys MatcherResolveKeys(const Matcher* node, const TileFeatureStore& store);
// The same, made in keys anew: what they were made for before counts for nothing, and their lists
// keep their room, so that a walk over a tile's layers need not allocate for each.
void MatcherResolveKeys(const Matcher* node, const TileFeatureStore& store, MatcherKeys& keys);
// Whether the first `length` bytes of a text are the expected ones: the equality both text
// compares share once their lengths agree.
inline bool MatcherSameBytes(const char* text, const char* expected, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (text[i] != expected[i])
            return false;
    return true;
}
// Whether a text property, up to its first NUL byte, is the expected text of the given length
// (which holds no NUL): most texts that differ differ in length and are told apart by it.
inline bool MatcherTextEquals(TileText text, const char* expected, uint32_t length)
{
    if (text.size() < length || (text.size() > length && text.data()[length] != '\0'))
        return false;
    return MatcherSameBytes(text.data(), expected, length);
}
// What MatcherEvaluate gives, out of line: its way for every tree but one of a single text leaf.
bool MatcherEvaluateSteps(const Matcher* node, const MatcherKeys& keys, const MatcherStringProperties& strings,
                          const MatcherNumericProperties& numbers);
// MatcherTextEquals of a text a store holds, `size` bytes at `text`, its length checked without a
// branch: most texts that differ differ in length, though not in a way that can be foretold. The
// byte after a stored text lies in the store (the next value's kind, or the block's terminating
// NUL), so that it can be read whatever the text's length.
inline bool MatcherStoredTextEquals(const char* text, uint32_t size, const char* expected, uint32_t length)
{
    const bool longer = size > length;
    const bool fits = (size == length) | (longer & (text[longer ? length : size] == '\0'));
    return fits && MatcherSameBytes(text, expected, length);
}
inline bool MatcherStoredTextEquals(const TileFeatureStore& store, uint32_t value, const char* expected,
                                    uint32_t length)
{
    const TileText text = store.TextValue(value);
    return MatcherStoredTextEquals(text.data(), static_cast<uint32_t>(text.size()), expected, length);
}
inline bool MatcherKeys::TextEquals(const Step& step, uint32_t value) const
{
    if (step.valuesAt != kNoValues)
        return Marked(step, value);
    return MatcherStoredTextEquals(*store, value, step.text, step.textSize);
}
// The same result as by name; through the layer's form when keys were made for this tree and the
// properties are of its store, otherwise by name. Inline for a tree the layer decides and for one
// of one text leaf: a rank looked up in the feature's text entries and its value compared.
inline bool MatcherEvaluate(const Matcher* node, const MatcherKeys& keys, const MatcherStringProperties& strings,
                            const MatcherNumericProperties& numbers)
{
    if (keys.Reads(strings, numbers, node))
    {
        if (keys.decided >= 0)
            return keys.decided != 0;
        if (keys.oneText)
        {
            const MatcherKeys::Step& leaf = keys.steps[0];
            const TileProperty* found = strings.RankEntry(leaf.rank);
            return (found && keys.TextEquals(leaf, found->value)) != leaf.negated;
        }
    }
    return MatcherEvaluateSteps(node, keys, strings, numbers);
}
bool MatcherIsEmpty(const Matcher* node);
