#include "foundation/RawNameAttribute.h"

#include <memory>
#include <utility>

namespace FileSys {

namespace {

bool IsSeparatorOrNul(char16_t c) {
    return c == u'\\' || c == u'/' || c == u'\0';
}

void AppendEscape(std::u16string& out, char16_t c) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u'%';
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
}

} // namespace

bool IsUnsafeName(std::u16string_view raw) {
    if (raw.empty() || raw == u"." || raw == u"..") {
        return true;
    }
    for (const char16_t c : raw) {
        if (IsSeparatorOrNul(c)) {
            return true;
        }
    }
    return false;
}

KString MakeTreeName(std::u16string_view raw) {
    if (!IsUnsafeName(raw)) {
        return KString(raw);
    }
    if (raw.empty()) {
        return KString(u"%");
    }
    const bool dots = raw == u"." || raw == u"..";
    std::u16string escaped;
    for (const char16_t c : raw) {
        if (IsSeparatorOrNul(c) || c == u'%' || dots) {
            AppendEscape(escaped, c);
        } else {
            escaped += c;
        }
    }
    return KString(std::move(escaped));
}

void NameFromRaw(FSObject& node, std::u16string_view raw) {
    node.SetName(MakeTreeName(raw));
    node.RemoveAttribute(kRawNameAttrKind);
    if (IsUnsafeName(raw)) {
        auto attribute = std::make_unique<RawNameAttribute>();
        attribute->raw = std::u16string(raw);
        attribute->unsafeAsHostPath = true;
        node.AddAttribute(kRawNameAttrKind, std::move(attribute));
    }
}

void NameFromRaw(FSObject& node, std::u16string&& raw) {
    if (IsUnsafeName(raw)) {
        NameFromRaw(node, std::u16string_view(raw));
        return;
    }
    node.SetName(KString(std::move(raw)));
    node.RemoveAttribute(kRawNameAttrKind);
}

} // namespace FileSys
