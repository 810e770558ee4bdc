// The face capture tool's file names stay inside its folder whatever the catalogue's item names
// hold. (The tool itself is tested under velk-host in the customisation view's tests.)
#include <gtest/gtest.h>

#include "velk/app/record/UniFaceScreenCapture.h"

namespace {

TEST(UniFaceScreenCaptureTest, FileNamesJoinTheItemsAndCannotLeaveTheFolder) {
    struct Case {
        const char* hair;
        const char* chin;
        const char* misc;
        const char* name;
    } cases[] = {
        {"hairM01_15", "moustacheM_undo", "glassesM01_01",
         "hairM01_15-moustacheM_undo-glassesM01_01.jpg"},
        {"../../etc", "a\\b", "c:d\n", ".._.._etc-a_b-c_d_.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velk::UniFaceScreenCapture::FileName(c.hair, c.chin, c.misc), c.name);
}

}  // namespace
