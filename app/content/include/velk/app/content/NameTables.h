/*
 * Holds constant rows of older name and current name, which ABData scans from the top until the
 * first key matches exactly, case included. GetName picks a glasses or general table by gender and
 * location once its hair rule has not applied; GetDefaultNameFor uses only the two default tables.
 * One key can mean different items in different tables, so a row is only right for the table it
 * stands in. Both sides view string literals, so a pointer to a row stays valid for the whole run.
 */
#pragma once
// Older item names and the current model names they stand for, one table per gender and per
// location group (glasses under MISC, everything else in the general table).
#include <string_view>
#include <utility>

namespace velk::names {

using Row = std::pair<std::string_view, std::string_view>;

// The numbering does not run in step (beardM0103 is 02, beardM0303 is 06), so it needs rows and
// not a rule like the one for hair. A key without a row, such as beardM0102, comes back unchanged.
inline constexpr Row kFemaleGlasses[] = {
    {"beardM0101", "glassesF01_01"}, {"beardM0103", "glassesF01_02"},
    {"beardM0104", "glassesF01_03"}, {"beardM0105", "glassesF01_04"},
    {"beardM0106", "glassesF01_05"}, {"beardM0303", "glassesF01_06"},
    {"beardM0501", "glassesF01_07"}, {"beardM0109", "glassesF_undo"},
};

// Not the female table with another letter: beardM0105 is 02 here but 04 there.
inline constexpr Row kMaleGlasses[] = {
    {"beardM0101", "glassesM01_01"}, {"beardM0105", "glassesM01_02"},
    {"beardM0104", "glassesM01_03"}, {"beardM0102", "glassesM01_04"},
    {"beardM0106", "glassesM01_05"}, {"beardM0108", "glassesM01_06"},
    {"beardM0107", "glassesM01_07"}, {"beardM0109", "glassesM_undo"},
};

// Every location except MISC searches all these groups together, so a key must be unique across
// beards, pants, shoes and tops; a second row with the same key would never be reached. Several
// keys may share a result, as Jean09 and Jean010 do, so the table cannot be read backwards.
inline constexpr Row kFemaleGeneral[] = {
    // beards
    {"beardM0102", "moustacheF01_01"},
    {"beardM0103", "moustacheF01_03"},
    {"beardM0104", "moustacheF01_04"},
    {"beardM0105", "moustacheF01_05"},
    {"beardM0106", "moustacheF01_06"},
    {"beardM0107", "moustacheF01_07"},
    {"beardM0108", "moustacheF01_08"},
    {"beardM0109", "moustacheF_undo"},
    // pants
    {"kuzi", "pantsF01_02"},
    {"Jean09", "pantsF01_03"},
    {"Jean010", "pantsF01_03"},
    {"ddk04", "pantsF01_04"},
    {"qunzi04", "pantsF01_05"},
    {"ddk02", "pantsF01_07"},
    {"nzk02", "pantsF01_08"},
    {"ddk01", "pantsF01_09"},
    {"nzk01", "pantsF01_10"},
    {"ddk03", "pantsF01_11"},
    {"zk01", "pantsF01_12"},
    {"qunzi01", "pantsF01_13"},
    {"nzk03", "pantsF01_14"},
    {"Jean08", "pantsF01_15"},
    {"zk02", "pantsF01_16"},
    {"qunzi03", "pantsF01_17"},
    {"qunzi02", "pantsF01_18"},
    // shoes
    {"shoes2", "shoesF01_02"},
    {"shoes3", "shoesF01_03"},
    {"shoes4", "shoesF01_03"},
    {"shoes1", "shoesF01_06"},
    {"High heel", "shoesF01_07"},
    {"shoes0201", "shoesF01_08"},
    {"shoes0203", "shoesF01_10"},
    // tops
    {"TShirt05", "tShirtF01_02"},
    {"TshirtF0108", "tShirtF01_03"},
    {"TshirtF3", "tShirtF01_04"},
    {"TshirtF2", "tShirtF01_05"},
    {"dressF0101", "tShirtF01_06"},
    {"TshirtF0110", "tShirtF01_07"},
    {"Suitpant", "tShirtF01_07"},
    {"TShirt04", "tShirtF01_08"},
    {"Sweech", "tShirtF01_09"},
    {"Me+", "tShirtF01_10"},
    {"TShirt02", "tShirtF01_11"},
    {"TShirt03", "tShirtF01_12"},
    {"TshirtF8", "tShirtF01_13"},
};

// Differs from the female table even for shared keys: beardM0109 is moustacheM01_08 here and
// moustacheF_undo there, and Suitpant is top 06 here and 07 there.
inline constexpr Row kMaleGeneral[] = {
    // beards
    {"beardM0102", "moustacheM01_01"},
    {"beardM0103", "moustacheM01_02"},
    {"beardM0104", "moustacheM01_03"},
    {"beardM0105", "moustacheM01_04"},
    {"beardM0106", "moustacheM01_05"},
    {"beardM0107", "moustacheM01_06"},
    {"beardM0108", "moustacheM01_07"},
    {"beardM0109", "moustacheM01_08"},
    {"beardM0110", "moustacheM01_09"},
    {"beardM0303", "moustacheM_undo"},
    // pants
    {"red", "pantsM01_02"},
    {"pants02", "pantsM01_03"},
    {"mk", "pantsM01_04"},
    {"Suit04", "pantsM01_05"},
    {"Suit01", "pantsM01_06"},
    {"kaqi", "pantsM01_07"},
    {"Suit", "pantsM01_08"},
    {"pants01", "pantsM01_09"},
    {"gzk", "pantsM01_10"},
    {"Suit05", "pantsM01_11"},
    // shoes
    {"shoes01", "shoesM01_02"},
    {"shoes02", "shoesM01_03"},
    {"shoesM0201", "shoesM01_04"},
    {"shoesM0202", "shoesM01_05"},
    {"shoesM01_06", "shoesM01_06"},
    {"shoesM0205", "shoesM01_07"},
    {"shoesM0206", "shoesM01_07"},
    {"shoesM0207", "shoesM01_08"},
    // tops
    {"TshirtM0108", "tShirtM01_02"},
    {"top01", "tShirtM01_03"},
    {"TShirt05", "tShirtM01_04"},
    {"TShirt04", "tShirtM01_05"},
    {"Suitpant", "tShirtM01_06"},
    {"TShirt01", "tShirtM01_07"},
    {"Sweech", "tShirtM01_08"},
    {"Smileface", "tShirtM01_09"},
    {"top02", "tShirtM01_10"},
    {"TShirt03", "tShirtM01_11"},
};

// The results equal CONFIG_PANTSF, CONFIG_SHOESF and CONFIG_TSHIRTF; keep them in step.
inline constexpr Row kFemaleDefaults[] = {
    {"Jean", "pantsF01_01"},       {"Sneaker", "shoesF0101"}, {"TShirt13", "tShirtF01_01"},
    {"shoesF01_01", "shoesF0101"}, {"shoes5", "shoesF0101"},
};

// TShirt02 has a row here but none in kMaleGeneral, so for males only the default lookup
// translates it.
inline constexpr Row kMaleDefaults[] = {
    {"Blackjean", "pantsM01_01"},
    {"TShirt02", "tShirtM01_01"},
    {"Sneaker", "shoesM0101"},
    {"shoesM01_01", "shoesM0101"},
};

}  // namespace velk::names
