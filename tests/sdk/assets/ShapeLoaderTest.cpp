/*
 * Checks the table of 400 eigenvalues and the way ShapeLoader turns signed coefficients into blend
 * shape weights. Each component has a positive and a negative shape name; the sign picks the one
 * that gets the weight and the other gets 0. The expected weights follow 62.5 times the magnitude
 * divided by the component's eigenvalue, cut off at 100. Coefficients come in as a list, by name
 * or as text with one number per line, and all of these end up in the same dictionary by component
 * index.
 */
#include <gtest/gtest.h>

#include "velk/sdk/assets/ShapeLoader.h"
#include "velk/shape_model/Eigenvalues.h"

using namespace VelkSDK;

TEST(Eigenvalues, TableHasGivenEndsAndIsPositiveNonIncreasing) {
    const auto& e = velk::shape_model::Eigenvalues();
    ASSERT_EQ(e.size(), 400u);
    const float head[] = {10,       4.1116f,  2.2365f, 1.8517f, 1.6681f,  1.2582f,
                          1.228f,   1.0126f,  0.9431f, 0.9048f, 0.80288f, 0.69104f,
                          0.66703f, 0.65022f, 0.6284f, 0.61346f};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(e[i], head[i]) << i;
    EXPECT_EQ(e[396], 0.010488f);
    EXPECT_EQ(e[397], 0.010423f);
    EXPECT_EQ(e[398], 0.010382f);
    EXPECT_EQ(e[399], 0.010269f);
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_GT(e[i], 0.0f);
        // Equal neighbours are allowed. The weights divide by these entries, so a zero would break
        // them.
        if (i > 0) {
            EXPECT_LE(e[i], e[i - 1]) << i;
        }
    }
    // The text form reads back as the same table.
    ShapeLoader loader;
    ASSERT_TRUE(loader.UpdateEigenvaluesFromText(velk::shape_model::EigenvaluesText()));
    ASSERT_EQ(loader.EigenParamList().size(), 800u);
    // The parsed list is twice as long as the table, and the eigenvalues fill its second half,
    // from index 400 on.
    for (size_t i = 0; i < 400; ++i) EXPECT_EQ(loader.EigenParamList()[400 + i], e[i]);
}

TEST(ShapeLoader, WeightsFollowSignScaleAndClamp) {
    ShapeLoader loader;
    EXPECT_TRUE(loader.GetBlendshapeWeights().empty());
    loader.UpdateShapeParamsFromList({0, 1, -1}, true);
    auto w = loader.GetBlendshapeWeights();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w["pos_bs_001"], 0);
    EXPECT_EQ(w["neg_bs_001"], 0);
    // Component 1 has eigenvalue 4.1116, so a coefficient of 1 gives 62.5 / 4.1116, about 15.20.
    EXPECT_NEAR(w["pos_bs_002"], 15.20, 0.01);
    EXPECT_EQ(w["neg_bs_002"], 0);
    EXPECT_EQ(w["pos_bs_003"], 0);
    EXPECT_NEAR(w["neg_bs_003"], 27.95, 0.01);

    ShapeLoader big;
    big.UpdateShapeParamsFromList({5, -20, 1, 1, 1}, true);
    // The argument limits the number of components, and each one contributes two names.
    auto w2 = big.GetBlendshapeWeights(2);
    EXPECT_EQ(w2.size(), 4u);
    EXPECT_FLOAT_EQ(w2["pos_bs_001"], 31.25f);
    // 62.5 * 20 / 4.1116 is about 304, which the clamp brings down to 100.
    EXPECT_EQ(w2["neg_bs_002"], 100);
    EXPECT_EQ(w2["pos_bs_002"], 0);
    // Asking for more components than are held returns the five that exist.
    EXPECT_EQ(big.GetBlendshapeWeights(99).size(), 10u);

    big.ResetShapeParams();
    for (const auto& [name, weight] : big.GetBlendshapeWeights()) EXPECT_EQ(weight, 0) << name;
    // A reset zeroes the coefficients but keeps their entries.
    EXPECT_EQ(big.ShapeCoefficientInfoDict().size(), 5u);
}

TEST(ShapeLoader, NamesAndIds) {
    ShapeLoader loader("", "pos_bs_", "neg_bs_", 3);
    EXPECT_EQ(loader.LeadingZeroFormat(), "D3");
    // Ids start at 0 and names at 1, so id 0 becomes 001. The padding is a minimum width: id 999
    // gives 1000 uncut.
    EXPECT_EQ(loader.shpID2shpName(0, true), "pos_bs_001");
    EXPECT_EQ(loader.shpID2shpName(399, false), "neg_bs_400");
    EXPECT_EQ(loader.shpID2shpName(999, true), "pos_bs_1000");
    EXPECT_EQ(loader.shpName2shpID("neg_bs_012"), 11);
    EXPECT_EQ(loader.shpName2shpID("mouth_open"), -1);
    EXPECT_EQ(loader.shpName2shpID("pos_bs_abc"), -1);

    loader.SetShapeParamFromName("pos_bs_002", 0.5f, false);  // not held, not added
    EXPECT_TRUE(loader.ShapeCoefficientInfoDict().empty());
    loader.SetShapeParamFromName("pos_bs_002", 0.5f, true);
    EXPECT_EQ(loader.GetShapeParamValue(1), 0.5f);
    // Both names of a pair lead to the same id, and the stored coefficient comes back without a
    // sign change for the negative name.
    EXPECT_EQ(loader.GetShapeParamValue("neg_bs_002"), 0.5f);
    loader.SetShapeParamFromName("unknown", 2, true);  // held under -1
    EXPECT_EQ(loader.GetShapeParamValue("unknown"), 2);
    EXPECT_EQ(loader.GetShapeParamValue(7), 0);

    ShapeCoefficientInfo info("p", "n", -0.5f);
    // A negative coefficient selects the second name and is handed out as a magnitude.
    EXPECT_EQ(info.GetCurrBlendshapePair(), std::make_pair(std::string("n"), 0.5f));
    EXPECT_EQ(info.GetUnusedBlendshapePair(), std::make_pair(std::string("p"), 0.0f));
}

TEST(ShapeLoader, ParamTextKeepsLineNumbersAndStopsAtBadLine) {
    ShapeLoader loader;
    // An empty line is skipped without renumbering; CRLF is accepted.
    ASSERT_TRUE(loader.UpdateShapeParamsFromText("0.5\r\n\r\n-1\n"));
    EXPECT_EQ(loader.ShapeCoefficientInfoDict().size(), 2u);
    EXPECT_EQ(loader.GetShapeParamValue(2), -1);
    // The gap at 1 leaves component 1 out of the weights; component 2 keeps its coefficient
    // at its own index.
    auto w = loader.GetBlendshapeWeights();
    EXPECT_EQ(w.count("pos_bs_002"), 0u);
    EXPECT_EQ(w.count("neg_bs_002"), 0u);
    EXPECT_NEAR(w.at("pos_bs_001"), 62.5f * 0.5f / 10.0f, 1e-4);
    EXPECT_EQ(w.at("neg_bs_001"), 0.0f);
    EXPECT_NEAR(w.at("neg_bs_003"), 27.95f, 0.01f);
    EXPECT_EQ(w.at("pos_bs_003"), 0.0f);
    EXPECT_EQ(w.size(), 4u);
    // A gap of many lines keeps the last coefficient at its index too; the count asks for the
    // lowest held components.
    ShapeLoader sparse;
    ASSERT_TRUE(sparse.UpdateShapeParamsFromText("1\n\n\n\n\n-2\n"));
    auto ws = sparse.GetBlendshapeWeights();
    // 62.5 * 2 / 1.2582 is about 99.34, just below the clamp, so a wrong eigenvalue index would
    // show.
    EXPECT_NEAR(ws.at("neg_bs_006"), std::min(100.0f, 62.5f * 2.0f / 1.2582f), 1e-3);
    EXPECT_EQ(sparse.GetBlendshapeWeights(1).size(), 2u);

    ShapeLoader bad;
    auto s = bad.UpdateShapeParamsFromText("1\n2\nabc\n4\n");
    EXPECT_EQ(s.code, AssetErrorCode::BadNumber);
    EXPECT_EQ(s.line, 3);
    // The two lines before the bad one stay stored, and the 4 after it is not read.
    EXPECT_EQ(bad.ShapeCoefficientInfoDict().size(), 2u);
    // These are not a number, out of float range, followed by a stray letter, and signed twice.
    for (const char* text : {"nan\n", "1e999\n", "1.5x\n", "--1\n"})
        EXPECT_EQ(ShapeLoader().UpdateShapeParamsFromText(text).code, AssetErrorCode::BadNumber)
            << text;
    EXPECT_EQ(ShapeLoader().UpdateShapeParamsFromFile("/nonexistent/shape.param").code,
              AssetErrorCode::ReadFailed);
}
