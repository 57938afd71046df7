#pragma once
// A UI font: a name and a list of entries, each binding a range of 16-bit
// character codes to a face, a point size and style bits. The font manager
// realises each font as an engine font at the current UI scale; the
// measuring helpers here are what every text widget lays out with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class gfxFont;
class gfxFontImpl;

struct UIFontInfo {
    UIFontInfo() = default;
    UIFontInfo(std::string face, int32_t points, uint32_t styleBits, uint16_t begin, uint16_t end)
        : faceName(std::move(face)), pointSize(points), styles(styleBits), rangeBegin(begin), rangeEnd(end)
    {
    }
    UIFontInfo(const UIFontInfo&) = default;
    UIFontInfo& operator=(const UIFontInfo&) = default;
    virtual ~UIFontInfo() = default;

    std::string faceName = "Arial";
    int32_t pointSize = 10;
    uint32_t styles = 0;  // 1 bold, 2 italic, 4 shadow, 8 outline
    uint16_t rangeBegin = 0;
    uint16_t rangeEnd = 65535;
};

class UIFont {
public:
    // An empty name becomes a fresh unique one; the font starts with the
    // default entry.
    explicit UIFont(const std::string& name = std::string());
    UIFont(const UIFont&) = default;
    UIFont& operator=(const UIFont&) = default;
    virtual ~UIFont() = default;

    std::string GetName() const { return m_name; }
    // Taken only when no font of the font manager has that name.
    bool SetName(const std::string& name);
    // The index of the new entry.
    int AddFontInfo(const std::string& face, int32_t pointSize, uint32_t styles, uint16_t begin, uint16_t end);
    const std::vector<UIFontInfo>& GetFontInfos() const { return m_entries; }

    // Empties the engine font and fills it again from the entries at the
    // current UI scale.
    void InitMultiFont(gfxFont& multiFont) const;

    static gfxFontImpl* FindFontForChar(const gfxFont* multiFont, char16_t c);
    // UI units (truncated); 0 for no font.
    static int32_t GetScaledHeight(const gfxFont* multiFont);
    static int32_t GetCharAdvance(const gfxFont* multiFont, char16_t c);
    // (width, height) in UI units.
    static std::pair<int32_t, int32_t> GetTextWidth(const gfxFont* multiFont, const char16_t* text, size_t length);
    static std::pair<int32_t, int32_t> GetTextWidth(const gfxFont* multiFont, const std::u16string& text)
    {
        return GetTextWidth(multiFont, text.data(), text.size());
    }
    // The width in screen pixels, before the reciprocal scale.
    static int64_t GetTextPixelWidth(const gfxFont* multiFont, const char16_t* text, size_t length);
    // (start, length) of each line; a CR takes the unit after it along.
    static void SplitLines(const std::u16string& text, std::vector<std::pair<int32_t, int32_t>>& lines);

private:
    friend class UIFontManager;  // a definition being read starts from nothing

    std::string m_name;
    std::vector<UIFontInfo> m_entries;
};
