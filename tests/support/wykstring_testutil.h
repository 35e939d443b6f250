// Shared by the String, StringFactory and EncodingDetector tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "stringfactory.h"
#include "stringholder.h"
#include "testsupport.h"
#include "wykstring.h"

namespace vxtest {

// ICU's data folder is the build tree's resource folder, where the build
// compiles AtariST.cnv (as the program passes its own resource folder).
class IcuEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string folder = BinaryDir() + "/resources";
        ASSERT_EQ(StringFactoryInit(&m_hModule, folder.c_str()), 0u);
    }
    void TearDown() override { StringFactoryTerminate(m_hModule); }

private:
    HSTRINGFACTORYMODULE m_hModule = nullptr;
};

inline ::testing::Environment *const g_pIcuEnvironment = ::testing::AddGlobalTestEnvironment(new IcuEnvironment);

inline std::string Utf8Of(HSTRING h)
{
    const char *psz = nullptr;
    if (StringQueryUTF8String(h, &psz) != 0)
        return "<error>";
    return psz;
}

inline std::u16string Utf16Of(HSTRING h)
{
    const uint16_t *p = nullptr;
    int c = -1;
    if (StringQueryUnicodeString(h, &p, &c) != 0)
        return u"<error>";
    return std::u16string(reinterpret_cast<const char16_t *>(p), static_cast<size_t>(c));
}

// The second half of the Atari ST character set, from the published table.
inline const char16_t kAtariHigh[129] =
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥ßƒáíóúñÑªº¿⌐¬½¼¡«»ãõØøœŒÀÃÕ¨´†¶©®™ĳĲ"
    u"אבגדהוזחטיכלמנסעפצקרשתןךםףץ§∧∞αβΓπΣσµτΦΘΩδ∮ϕ∈∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²³¯";

} // namespace vxtest
