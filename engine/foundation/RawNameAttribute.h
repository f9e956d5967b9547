// Names read from a disc image that cannot serve as tree or host names: the escaped tree name
// and the raw name kept beside it.
#pragma once

#include "foundation/FSObject.h"
#include "foundation/KString.h"

#include <string>
#include <string_view>

namespace FileSys {

inline constexpr std::string_view kRawNameAttrKind = "RawNameAttr";

// The name as the image holds it, kept on a node whose tree name had to differ from it.
struct RawNameAttribute final : ClonableAttribute<RawNameAttribute> {
    std::u16string raw;            // may hold NUL, '/', '\' or be empty
    bool unsafeAsHostPath = false; // IsUnsafeName(raw)
};

// True for a name that may not be a tree name or a host file name as it stands: the empty
// name, ".", "..", and names holding '\', '/' or NUL.
bool IsUnsafeName(std::u16string_view raw);

// The tree name for a name read from an image. A safe name comes back as it is. An unsafe one
// is percent-escaped, so that it is safe, readable and tells the raw name apart: every '%',
// '\', '/' and NUL becomes "%25", "%5C", "%2F" and "%00"; "." becomes "%2E" and ".." "%2E%2E";
// the empty name becomes "%". The result may equal a sibling's name; the directory then
// renames it as for any clash.
KString MakeTreeName(std::u16string_view raw);

// Names a detached node after its raw name: the tree name above, and for an unsafe name a
// RawNameAttribute holding the raw one.
void NameFromRaw(FSObject& node, std::u16string_view raw);
// The same, taking the text of a safe name over instead of copying it.
void NameFromRaw(FSObject& node, std::u16string&& raw);

inline RawNameAttribute* FindRawNameAttribute(FSObject& node) {
    return dynamic_cast<RawNameAttribute*>(node.GetAttribute(kRawNameAttrKind));
}
inline const RawNameAttribute* FindRawNameAttribute(const FSObject& node) {
    return dynamic_cast<const RawNameAttribute*>(node.GetAttribute(kRawNameAttrKind));
}

} // namespace FileSys
