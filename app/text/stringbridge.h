#pragma once
// QString to the core's String and back.  The String made from a QString is
// held by a Ref, which drops its reference when it goes; pass get() to core
// calls, which take their own reference or copy when they keep the text.
#include <QString>

#include <basetypes.h>
#include <ownership.h>

namespace vx {

class StringBridge {
public:
    // A new String of the default factory holding the text's UTF-16 units;
    // an empty holder when the String cannot be made.
    static Ref<HSTRING> stringHandle(const QString &text);
    // The String's UTF-16 units; a null QString for NULL or a core failure.
    static QString stringFromHandle(HSTRING handle);
};

} // namespace vx
