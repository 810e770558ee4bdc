/*
 * Covers both directions of a text record whose items are a tag, a name and a value joined by
 * colons and separated by spaces. Parsing sorts the items into four maps, with joint vectors split
 * at '#'. The writer gathers items until Export returns them as one string, and the last test
 * parses that string back.
 */
#include <gtest/gtest.h>

#include "velk/core/Transform.h"
#include "velk/sdk/assets/VelkParser.h"
#include "velk/testing/EngineFixture.h"

using namespace VelkSDK;

namespace {
struct Maps {
    std::map<std::string, float> meta, bs;
    std::map<std::string, glm::vec3> pos, rot;
    AssetStatus Parse(std::string_view text) { return VelkParser::Parse(text, meta, bs, pos, rot); }
};
}  // namespace

TEST(VelkParser, ParsesRecord) {
    Maps m;
    // An entry from before the call must be gone afterwards, so parsing clears the maps first.
    m.meta["stale"] = 1;
    ASSERT_TRUE(
        m.Parse("  meta:frame:12 bsp:jawOpen:0.4 jnt:head_rot:1#2#3 jnt:neck_pos:-1#0#0.5 "
                "jnt:left_eye_rot:1#1#1 x:y:z \n"));
    EXPECT_EQ(m.meta, (std::map<std::string, float>{{"frame", 12}}));
    EXPECT_EQ(m.bs, (std::map<std::string, float>{{"jawOpen", 0.4f}}));
    // Cutting left_eye_rot at its first '_' leaves "eye" where pos or rot is expected, so the item
    // is dropped without an error. The unknown tag x is skipped as well.
    EXPECT_EQ(m.rot.size(), 1u);
    EXPECT_EQ(m.rot["head"], glm::vec3(1, 2, 3));
    EXPECT_EQ(m.pos["neck"], glm::vec3(-1, 0, 0.5f));
    // A joint name is cut at its first '_'.
    Maps cut;
    ASSERT_TRUE(cut.Parse("jnt:eye_rot_l:4#5#6"));
    EXPECT_EQ(cut.rot["eye"], glm::vec3(4, 5, 6));
}

TEST(VelkParser, MalformedRecordsFailAndLeaveMapsEmpty) {
    struct Case {
        const char* text;
        AssetErrorCode code;
    } cases[] = {
        {"bsp:a:1 bsp:a:2", AssetErrorCode::DuplicateKey},
        {"jnt:head_rot:1#2#3 jnt:head_rot:1#2#3", AssetErrorCode::DuplicateKey},
        {"bsp:a:x", AssetErrorCode::BadNumber},
        {"meta:a:", AssetErrorCode::BadNumber},
        {"jnt:head_pos:1#2", AssetErrorCode::MissingValues},
        {"jnt:head_pos:1#2#3#4", AssetErrorCode::MissingValues},
        {"jnt:head_pos:1#y#3", AssetErrorCode::BadNumber},
        {"bsp:a", AssetErrorCode::MalformedItem},
        {"bsp::1", AssetErrorCode::MalformedItem},
        {"bsp:a:1:2", AssetErrorCode::MalformedItem},
    };
    for (const auto& c : cases) {
        Maps m;
        // The valid first item could already be stored when the second one fails, so empty maps
        // show that a failure also discards earlier results.
        std::string text = std::string("meta:ok:1 ") + c.text;
        EXPECT_EQ(m.Parse(text).code, c.code) << c.text;
        EXPECT_TRUE(m.meta.empty() && m.bs.empty() && m.pos.empty() && m.rot.empty()) << c.text;
    }
}

class VelkParserWriteTest : public velk::testing::EngineFixture {};

TEST_F(VelkParserWriteTest, WritesRecordsThatParseBack) {
    VelkParser p;
    p.Add("frame", "12", VelkParser::DataType::META);
    p.Add("jawOpen", "0.4", VelkParser::DataType::BSP);
    p.Add("head", glm::vec3(1, -2, 0.5f), VelkParser::DataType::JNT);
    glm::quat q = velk::Transform::EulerToQuat({10, 20, 30});
    p.Add("neck", q, VelkParser::DataType::JNT);
    // Plain text does not go with a joint, nor a vector with a blend shape.
    p.Add("bad", "1", VelkParser::DataType::JNT);
    p.Add("bad", glm::vec3(1), VelkParser::DataType::BSP);
    EXPECT_TRUE(logs().Contains("Incorrect data type!"));
    std::string record = p.Export();
    // The comparison stops at the first letter of the rotation item, because its angles come from
    // a quaternion and are checked with a tolerance below.
    EXPECT_EQ(record.substr(0, 53), "meta:frame:12 bsp:jawOpen:0.4 jnt:head_pos:1#-2#0.5 j");
    // Export empties the writer, so the record has to be kept from the first call.
    EXPECT_TRUE(p.Export().empty());

    Maps m;
    ASSERT_TRUE(m.Parse(record));
    EXPECT_EQ(m.pos["head"], glm::vec3(1, -2, 0.5f));
    EXPECT_NEAR(m.rot["neck"].x, 10, 1e-3);
    EXPECT_NEAR(m.rot["neck"].y, 20, 1e-3);
    EXPECT_NEAR(m.rot["neck"].z, 30, 1e-3);
}
