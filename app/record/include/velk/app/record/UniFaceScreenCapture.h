#pragma once
// A development tool of the customisation view: pressing the key A photographs combinations of
// the avatar's face accessories. With the hair items in the item grid, it appends the beard and
// glasses items, then for each combination of a hair (from index 14), a beard and a pair of
// glasses presses their items, waits for the avatar to wear them and writes the face rectangle
// of the screen as a JPEG named after the three items into the output folder. The buttons of
// the view are hidden while it runs. Main thread.
#include <string>

#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace velk {

class ItemGridManager;

class UniFaceScreenCapture final : public Cloneable<UniFaceScreenCapture> {
public:
    /// The first hair item photographed.
    static constexpr int kFirstHair = 14;
    /// The face rectangle (x, y, width, height; origin bottom left) of a 1080 x 1920 screen.
    static constexpr int kScreenWidth = 1080;
    static constexpr int kScreenHeight = 1920;
    static constexpr int kRectX = 180, kRectY = 830, kRectWidth = 640, kRectHeight = 950;

    /// Hidden while a run lasts.
    Ref<GameObject> buttonGroup;
    /// The item grid and the parent of its items.
    Ref<ItemGridManager> gridManager;
    Ref<GameObject> content;
    /// How many hair, beard and glasses items a run takes at most (fewer where the grid has
    /// fewer).
    int hairCount = 15;
    int chinCount = 8;
    int miscCOunt = 10;

    void OnCloned(const CloneMap& map) override;
    void Update() override;

    /// Whether a run is under way (a key press meanwhile starts nothing).
    bool running() const { return _running; }
    /// Pictures written by the runs so far.
    int pictureCount() const { return _pictures; }

    /// The folder the pictures go to (the folder the desktop host names, else "FaceCapture" in
    /// the app data directory).
    static void SetOutputDirectory(std::string dir);
    static std::string OutputDirectory();
    /// The picture's file name: the three item names joined by "-" and ".jpg", with anything
    /// that could leave the folder (path separators, control characters) made "_".
    static std::string FileName(const std::string& hair, const std::string& chin,
                                const std::string& misc);

private:
    static Task Run(Ref<UniFaceScreenCapture> self);
    bool Press(int index, std::string& name);
    bool WriteScreen(const std::string& fileName);
    bool _running = false;
    int _pictures = 0;
};

}  // namespace velk
