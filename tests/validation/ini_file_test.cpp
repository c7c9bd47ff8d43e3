// The results-file reader.
#include "IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ini_file_test {

TEST(IniFile, MissingFileSectionOrKeyGiveTheDefaultAndLongValuesAreCut)
{
    std::filesystem::remove("resultsProperty.ini");  // as another test may have left it
    // The second argument bounds what Read gives back: 1224 lets at most 1223 bytes through, so
    // the 1300-byte value written next comes back cut to 1223.
    CIniFile ini("resultsProperty.ini", 1224);
    std::string out;
    ini.Read("ResultCode", "107", out, "107");
    EXPECT_EQ(out, "107");
    // The file appears only after the reader was built and is still found, so Read looks at the
    // file on each call.
    std::ofstream("resultsProperty.ini") << "[ResultCode]\n106=Illegal\nlong=" << std::string(1300, 'w') << "\n";
    ini.Read("ResultCode", "106", out, "106");
    EXPECT_EQ(out, "Illegal");
    ini.Read("ResultCode", "107", out, "107");
    EXPECT_EQ(out, "107");
    ini.Read("TimeOut", "time", out, "10");
    EXPECT_EQ(out, "10");
    ini.Read("ResultCode", "long", out, "");
    EXPECT_EQ(out, std::string(1223, 'w'));
    // elsewhere.ini is never written, so after the switch even a key the old file had falls back
    // to its default.
    ini.SetPath("elsewhere.ini");
    ini.Read("ResultCode", "106", out, "106");
    EXPECT_EQ(out, "106");
    std::filesystem::remove("resultsProperty.ini");
}

}  // namespace ini_file_test
