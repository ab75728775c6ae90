// The manifest's file entries read without a parse tree: the same entries the JSON library
// would give, names kept whole (an escaped NUL included), and anything else refused.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "update/ManifestFiles.h"

namespace {

// Checks that ManifestFiles reads manifest texts as cJSON does. Each row holds a text and whether
// it should parse, and the parameterised test holds both readers to that one flag before it
// compares their entries name by name. The plain tests after it cover repeated members, bytes
// behind an escaped NUL and very deep nesting.
struct Case {
    const char* name;
    const char* text;
    bool parses;
};

// Texts the JSON library takes as arrays must parse here too, and the rest not.
const Case kCases[] = {
    {"Empty", "[]", true},
    {"Blank", " \n[ \t] trailing text is ignored", true},
    {"OneEntry", R"([{"name":"a.out","md5":"0","flag":"0","size":"12"}])", true},
    {"OtherMembersOfEveryKind", R"([{"name":"a","x":[1,{"y":null},true,false,-1.5e3],"z":{}}])", true},
    {"Escapes", R"([{"name":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}])", true},
    {"NotAnArray", R"({"name":"a"})", false},
    {"ElementNotAnObject", R"([{"name":"a"},"b"])", false},
    {"NoClosingBracket", R"([{"name":"a"})", false},
    {"TrailingComma", R"([{"name":"a"},])", false},
    {"BadEscape", R"([{"name":"\q"}])", false},
    {"LoneSurrogate", R"([{"name":"\udc00"}])", false},
    {"BadHexDigitIsANul", R"([{"name":"a\u00g1b"}])", true},
    {"EscapeRunsIntoTheClosingQuote", R"([{"name":"a\u12"}])", false},
    {"NumberAsTheLibraryReadsIt", R"([{"name":"a","size":1.,"x":01}])", true},
    {"BadNumber", R"([{"name":"a","size":-}])", false},
    {"BadLiteral", R"([{"name":"a","x":nul}])", false},
    {"UnterminatedString", R"([{"name":"a)", false},
};

class ManifestFilesParse : public ::testing::TestWithParam<Case> {};

TEST_P(ManifestFilesParse, AgreesWithTheJsonLibrary) {
    const Case& c = GetParam();
    const std::string text = c.text;
    ManifestFiles files;
    EXPECT_EQ(files.parse(text.data(), text.size()), c.parses);
    // cJSON_Parse ignores what follows the first value, so the Blank row with its trailing text
    // passes. On a bad text it returns null, which the type check, the loops and cJSON_Delete
    // accept.
    cJSON* tree = cJSON_Parse(text.c_str());
    bool objects = cJSON_IsArray(tree);
    const cJSON* e = nullptr;
    size_t n = 0;
    cJSON_ArrayForEach(e, tree) {
        // An array with a non-object element is valid JSON, but it turns this false, as its row
        // expects; "[]" has no elements and stays true.
        objects = objects && cJSON_IsObject(e);
        ++n;
    }
    EXPECT_EQ(objects, c.parses) << "the JSON library disagrees";
    if (objects) {
        ASSERT_EQ(files.count(), n);
        size_t i = 0;
        cJSON_ArrayForEach(e, tree) {
            const cJSON* name = cJSON_GetObjectItemCaseSensitive(e, "name");
            const ManifestFiles::File f = files.at(i++);
            EXPECT_EQ(f.hasName, cJSON_IsString(name));
            // The library's text ends at a NUL; ours goes on past it.
            if (cJSON_IsString(name)) {
                // Without a NUL, find gives npos and substr keeps the whole name. The cut matters
                // for a row such as BadHexDigitIsANul, where both sides come to "a".
                EXPECT_EQ(std::string(f.name.substr(0, f.name.find('\0'))), name->valuestring);
            }
        }
    }
    cJSON_Delete(tree);
}

INSTANTIATE_TEST_SUITE_P(Texts, ManifestFilesParse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(ManifestFiles, NamesKeepAnEscapedNulTheFirstMemberCountsAndTheLastEntryStands) {
    const std::string text =
        R"([{"name":"a\u0000../x","md5":"1","flag":"0"},)"
        R"({"name":"b","name":"ignored","md5":7,"md5":"late","flag":"0","size":3,"size":"9"},)"
        R"({"name":"b","md5":"2","flag":"art","size":"5"}])";
    ManifestFiles files;
    ASSERT_TRUE(files.parse(text.data(), text.size()));
    ASSERT_EQ(files.count(), 3u);
    // The length 6 (a, NUL, two dots, a slash, x) is needed: built from the literal alone, the
    // string would end at the NUL.
    EXPECT_EQ(files.at(0).name, std::string("a\0../x", 6));
    EXPECT_FALSE(files.has("a"));
    const ManifestFiles::File second = files.at(1);
    EXPECT_EQ(second.name, "b");
    EXPECT_FALSE(second.hasMd5) << "a digest that is not a text is none, whatever follows";
    EXPECT_EQ(second.size, 3);
    ManifestFiles::File b;
    // Two entries are named "b". Both stay reachable by index, while a lookup by name gives the
    // later one.
    ASSERT_TRUE(files.find("b", b));
    EXPECT_EQ(b.md5, "2");
    EXPECT_EQ(b.flag, "art");
    EXPECT_EQ(b.size, 5);
}

TEST(ManifestFiles, DeepNestingIsRefusedWithoutRunningTheStackOut) {
    // The brackets balance, so the text is refused for its depth of 100,000 and not for its
    // syntax.
    const std::string text = "[{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}]";
    ManifestFiles files;
    EXPECT_FALSE(files.parse(text.data(), text.size()));
    EXPECT_EQ(files.count(), 0u);
}

} // namespace
