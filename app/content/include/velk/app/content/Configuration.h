/*
 * Supplies fixed strings that the catalogue code passes on as bundle keys and item names. ABData
 * requests its table under CONFIG_ACC, and its fallback for a body location picks among the hair,
 * shirt, pants and shoes names by gender. All of them are compile-time constants, so no call order
 * applies.
 */
#pragma once
// Named constants of the content catalogue: table keys, downloaded-record kinds, default items.
namespace velk {

struct Configuration {
    static constexpr const char* CONFIG_ACTION = "Config_Anim";
    static constexpr const char* CONFIG_BACKGROUND = "Config_BG";
    static constexpr const char* CONFIG_ANIMATION_TEMPLATE = "Config_Anim_Template";
    static constexpr const char* CONFIG_ACC = "Config_Acc";
    static constexpr const char* SAVE_ACC = "AAACC";
    static constexpr const char* SAVE_BG = "AABG";
    static constexpr const char* CONFIG_HAIRM = "hairM0101";
    static constexpr const char* CONFIG_TSHIRTM = "tShirtM01_01";
    static constexpr const char* CONFIG_PANTSM = "pantsM01_01";
    // Shoes and hair are spelled without the underscore that shirts and pants have. kMaleDefaults
    // turns shoesM01_01 into exactly this text, so the two must change together.
    static constexpr const char* CONFIG_SHOESM = "shoesM0101";
    static constexpr const char* CONFIG_HAIRCOLORM = "B07B67";
    static constexpr const char* CONFIG_HAIRF = "hairF0101";
    static constexpr const char* CONFIG_TSHIRTF = "tShirtF01_01";
    static constexpr const char* CONFIG_PANTSF = "pantsF01_01";
    static constexpr const char* CONFIG_SHOESF = "shoesF0101";
    static constexpr const char* CONFIG_HAIRCOLORF = "F8A47E";
    static constexpr const char* CONFIG_BEARM = "moustacheM01_01";
    static constexpr const char* CONFIG_BEARF = "moustacheF01_04";
    static constexpr const char* CONFIG_GLASSM = "glassesM01_03";
    static constexpr const char* CONFIG_GLASSF = "glassesF01_03";
    // Already in the form HairRename produces (hairM1001 becomes hairM01_10), so a later GetName
    // leaves it alone.
    static constexpr const char* CONFIG_BANGSHAIRM = "hairM01_10";
    static constexpr const char* CONFIG_BALDHAIRM = "hairM01_07";
    static constexpr const char* CONFIG_WAVYHAIRM = "hairM01_12";
    static constexpr const char* CONFIG_BANGSHAIRF = "hairF01_06";
    static constexpr const char* CONFIG_BALDHAIRF = "hairF01_05";
    static constexpr const char* CONFIG_WAVYHAIRF = "hairF01_01";
    // The name tables yield these too: beardM0109 as female glasses gives glassesF_undo.
    static constexpr const char* CONFIG_DEFAULTGLASSF = "glassesF_undo";
    static constexpr const char* CONFIG_DEFAULTGLASSM = "glassesM_undo";
    static constexpr const char* CONFIG_DEFAULTCHINM = "moustacheM_undo";
    static constexpr const char* CONFIG_DEFAULTCHINF = "moustacheF_undo";
};

}  // namespace velk
