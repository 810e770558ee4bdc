/*
 * Feeds short OBJ texts held in memory to GeometryLoader and checks the vertex array, the vertex
 * mapping, the status code and the log. The Update helper works on one loader and one output
 * vector per test, so a later call can reuse the mapping an earlier call left behind. Expected
 * positions have x negated, because the loader mirrors that axis. The malformed texts also go
 * straight to ReadObj, which pins down the code that parsing alone returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "velk/sdk/assets/GeometryLoader.h"
#include "velk/testing/EngineFixture.h"

using namespace VelkSDK;

namespace {

class GeometryLoaderTest : public velk::testing::EngineFixture {
protected:
    // The vertex count is the size of the mesh to be filled, and the call fails unless the mapping
    // covers it exactly. The text comes from memory, so the path only supplies the file name for
    // messages.
    bool Update(std::string_view obj, size_t vertices, bool recompute = true, float scale = 1.0f) {
        return loader.updateGeometry(out, vertices, obj.data(), obj.size(), "dir/head.obj",
                                     recompute, scale);
    }
    GeometryLoader loader;
    std::vector<glm::vec3> out;
};

// Three positions, five texture coordinates; the second face meets positions 3 and 2 with new
// texture coordinates.
const char* kSeams =
    "# head\n"
    "v 1 2 3\nv 4 5 6\nv 7 8 9\n"
    "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvt 0.5 0.5\n"
    "vn 0 0 1\n"
    "f 1/1/1 2/2/1 3/3/1\n"
    "f 1/1/1 2/4/1 3/5/1\n";

}  // namespace

TEST_F(GeometryLoaderTest, MirrorsXAndScales) {
    // The normal follows the face that uses it, so index checks have to wait until the whole text
    // has been read.
    ASSERT_TRUE(Update("v 1 2 3\nvt 0 0\nf 1/1/1 1/1/1 1/1/1\nvn 0 0 1\n", 1, true, 0.01f))
        << loader.LastStatus().message;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].x, -0.01f);
    EXPECT_FLOAT_EQ(out[0].y, 0.02f);
    EXPECT_FLOAT_EQ(out[0].z, 0.03f);
}

TEST_F(GeometryLoaderTest, SplitsSeamsInReversedWindingOrder) {
    ASSERT_TRUE(Update(kSeams, 5)) << loader.LastStatus().message;
    // Corners are visited c1, c3, c2: position 3 is split before position 2.
    EXPECT_EQ(loader.v_mapping, (std::vector<int32_t>{0, 1, 2, 2, 1}));
    ASSERT_EQ(out.size(), 5u);
    // Slots 0 to 2 hold the three positions. Corner 3/5 then opens slot 3 with position index 2,
    // and corner 2/4 opens slot 4 with index 1.
    EXPECT_EQ(out[3], glm::vec3(-7, 8, 9));
    EXPECT_EQ(out[4], glm::vec3(-4, 5, 6));
    // The faces are left in file order.
    EXPECT_EQ(loader.f[1], (ObjFace{1, 2, 3, 0}));

    std::vector<ObjFace> faces{{1, 2, 3, 0}};
    GeometryLoader::reverseMesh(faces);
    // Reversing swaps the second and fourth entries. The 0 that marks a triangle moves to second
    // place, and skipping it reads the corners as 1, 3, 2.
    EXPECT_EQ(faces[0], (ObjFace{1, 0, 3, 2}));
    GeometryLoader::reverseMesh(faces);
    EXPECT_EQ(faces[0], (ObjFace{1, 2, 3, 0}));
}

TEST_F(GeometryLoaderTest, QuadOnlyWithExactlySixTokens) {
    const std::string base =
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";
    // The space before the newline yields an empty sixth token after "f" and the four corners.
    ASSERT_TRUE(Update(base + "f 1/1/1 2/2/1 3/3/1 4/4/1 \n", 4));
    EXPECT_EQ(loader.f[0], (ObjFace{1, 2, 3, 4}));
    // Five tokens: a triangle of the first three corners, so position 4 stays unmapped.
    EXPECT_FALSE(Update(base + "f 1/1/1 2/2/1 3/3/1 4/4/1\n", 4));
    EXPECT_EQ(loader.f[0], (ObjFace{1, 2, 3, 0}));
    EXPECT_TRUE(logs().Contains("Failed Mapping Vertices"));
}

TEST_F(GeometryLoaderTest, ReportsFilesThatDoNotFitTheMesh) {
    // Three positions plus two seam splits make five vertices, one short of six.
    EXPECT_FALSE(Update(kSeams, 6));
    EXPECT_TRUE(logs().Contains("the model is not consistent with default path: head.obj"));
    EXPECT_EQ(loader.LastStatus().code, AssetErrorCode::InconsistentMesh);
    // More seam splits than vertices.
    EXPECT_FALSE(
        Update("v 0 0 0\nvt 0 0\nvt 1 1\nvn 0 0 1\nf 1/1/1 1/2/1 1/1/1\nf 1/2/1 1/1/1 1/2/1\nv 1 1 "
               "1\nv 2 2 2\n"
               "f 2/1/1 3/2/1 2/1/1\n",
               2));
}

TEST_F(GeometryLoaderTest, KeptMappingTakesTheNewFilesPositions) {
    ASSERT_TRUE(Update(kSeams, 5));
    std::string moved = kSeams;
    moved.replace(moved.find("v 7 8 9"), 7, "v 7 8 10");
    // With recompute off, slot 3 still points at position index 2, whose z is now 10.
    ASSERT_TRUE(Update(moved, 5, false));
    EXPECT_TRUE(logs().Contains("no update mapping"));
    EXPECT_EQ(out[3], glm::vec3(-7, 8, 10));
}

TEST_F(GeometryLoaderTest, MalformedInputFailsWithCode) {
    struct Case {
        const char* text;
        AssetErrorCode code;
    } cases[] = {
        {"v 1 2\n", AssetErrorCode::BadNumber},
        {"v 1 x 3\n", AssetErrorCode::BadNumber},
        {"v 1  2 3\n", AssetErrorCode::BadNumber},  // tokens are separated by single spaces
        {"vt 0.5\n", AssetErrorCode::BadNumber},
        {"v 0 0 0\nvt 0 0\nf 1//1 1//1 1//1\n", AssetErrorCode::BadFace},
        {"v 0 0 0\nvt 0 0\nf 1/1 1/1 1/1\n", AssetErrorCode::BadFace},
        {"v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1\n", AssetErrorCode::BadFace},
        {"v 0 0 0\nvt 0 0\nvn 0 0 1\nf 2/1/1 1/1/1 1/1/1\n", AssetErrorCode::BadFace},
        {"v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/0/1 1/1/1\n", AssetErrorCode::BadFace},
        {"v 0 0 0\nvt 0 0\nvn 0 0 1\nf -1/1/1 1/1/1 1/1/1\n", AssetErrorCode::BadFace},
        {"v 0 0 0\nvt 0 0\nf 1/1/1 1/1/1 1/1/1\n", AssetErrorCode::BadFace},  // no normal 1
    };
    for (const auto& c : cases) {
        ObjData data;
        EXPECT_EQ(ReadObj(c.text, std::strlen(c.text), 1.0f, data).code, c.code) << c.text;
        EXPECT_FALSE(Update(c.text, 1)) << c.text;
    }
    // This overload takes no text and has to open the path itself.
    EXPECT_FALSE(loader.updateGeometry(out, 1, "/nonexistent/head.obj", true, 1.0f));
    EXPECT_EQ(loader.LastStatus().code, AssetErrorCode::ReadFailed);
}

TEST_F(GeometryLoaderTest, EveryTruncationIsSafe) {
    const std::string text = kSeams;
    for (size_t len = 0; len <= text.size(); ++len) {
        std::string cut = text.substr(0, len);
        bool ok = Update(cut, 5);
        // Dropping just the final newline leaves the last face complete, so that length and the
        // full text carry no expectation. One byte less turns 3/5/1 into 3/5/, which must fail.
        if (len < text.size() - 1) {
            EXPECT_FALSE(ok) << len;
        }
    }
}
