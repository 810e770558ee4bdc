/*
 * Takes the avatar through combinations of hair, beard and glasses items and saves a cropped JPEG
 * of the screen for them. The A key starts a coroutine that appends the beard and glasses items to
 * the grid, then presses three item buttons for a combination, waits, renders the main camera and
 * writes the file under the three item names. The _running flag spans the whole run. The object
 * may be destroyed during a wait, so the coroutine fetches it again after each one.
 */
#include "velk/app/record/UniFaceScreenCapture.h"

#include <algorithm>
#include <filesystem>

#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/ItemGridManager.h"
#include "velk/base/VelkDebug.h"
#include "velk/input/Input.h"
#include "velk/media/Image.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/Button.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// An empty string means that no folder was set, and OutputDirectory() then falls back to
// FaceCapture in the app data. The value is static, so the instances share it.
std::string& OutputDir() {
    static std::string dir;
    return dir;
}

void SetActive(GameObject* go, bool active) {
    if (go) go->SetActive(active);
}

}  // namespace

// A clone starts idle. With a copied _running of true, Update() would ignore the key, since the
// coroutine that clears the flag works on the original.
void UniFaceScreenCapture::OnCloned(const CloneMap& map) {
    buttonGroup = map.Map(buttonGroup);
    gridManager = map.Map(gridManager);
    content = map.Map(content);
    _running = false;
    _pictures = 0;
}

void UniFaceScreenCapture::SetOutputDirectory(std::string dir) {
    OutputDir() = std::move(dir);
}

std::string UniFaceScreenCapture::OutputDirectory() {
    return OutputDir().empty() ? AppPaths::InData("FaceCapture") : OutputDir();
}

std::string UniFaceScreenCapture::FileName(const std::string& hair, const std::string& chin,
                                           const std::string& misc) {
    std::string name = hair + "-" + chin + "-" + misc;
    // Hair "a/b" with chin "c" and misc "d" gives "a_b-c-d.jpg". The cast matters where char is
    // signed: UTF-8 bytes above 0x7F would be negative there, count as below 0x20 and be replaced.
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return name + ".jpg";
}

void UniFaceScreenCapture::Update() {
    if (_running || !Input::GetKeyDown(KeyCode::A)) return;
    _running = true;
    StartCoroutine(this, Run(Ref<UniFaceScreenCapture>(this)));
}

// On false the name is left untouched and no button was invoked, so the caller must test the
// result before it uses the name.
bool UniFaceScreenCapture::Press(int index, std::string& name) {
    GameObject* root = content.get();
    if (!root || index < 0 || index >= root->transform()->childCount()) return false;
    GameObject* item = root->transform()->GetChild(index)->gameObject();
    auto* acc = item->GetComponent<AccessoryItems>();
    auto* button = item->GetComponent<Button>();
    // An item whose icon never arrived has no record and no wired button.
    if (!acc || !button) return false;
    name = acc->ItemName;
    button->onClick.Invoke();
    return true;
}

bool UniFaceScreenCapture::WriteScreen(const std::string& fileName) {
    Camera* camera = Camera::main();
    if (!camera) {
        VelkDebug::LogError("Face capture: no main camera", DebugSource::App);
        return false;
    }
    std::vector<uint8_t> rgba;
    RenderResult rendered = camera->RenderScreen(kScreenWidth, kScreenHeight, rgba, 1);
    if (!rendered) {
        VelkDebug::LogError("Face capture: render failed, " + rendered.message, DebugSource::App);
        return false;
    }
    // The rectangle counts rows from the bottom; the pixels run from the top.
    media::Image image;
    image.width = kRectWidth;
    image.height = kRectHeight;
    image.rgba.reserve(static_cast<size_t>(kRectWidth) * kRectHeight * 4);
    const size_t stride = static_cast<size_t>(kScreenWidth) * 4;
    // With a screen 100 rows high and a rectangle of height 30 at 10, top is 100 - 40 = 60 and
    // rows 60 to 89 are copied. The rectangle must lie inside the screen, as the row pointers
    // below rely on it.
    const int top = kScreenHeight - (kRectY + kRectHeight);
    for (int row = top; row < top + kRectHeight; ++row) {
        const uint8_t* start = rgba.data() + static_cast<size_t>(row) * stride + kRectX * 4;
        image.rgba.insert(image.rgba.end(), start, start + static_cast<size_t>(kRectWidth) * 4);
    }
    auto jpeg = media::EncodeJpeg(image);
    if (!jpeg) return false;
    const std::string dir = OutputDirectory();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string path = (fs::path(dir) / fileName).string();
    const std::vector<uint8_t>& bytes = jpeg.value();
    if (!WriteFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        VelkDebug::LogError("Face capture: cannot write " + path, DebugSource::App);
        return false;
    }
    return true;
}

Task UniFaceScreenCapture::Run(Ref<UniFaceScreenCapture> self) {
    UniFaceScreenCapture* me = self.get();
    if (!me) co_return;
    SetActive(me->buttonGroup.get(), false);
    ItemGridManager* grid = me->gridManager.get();
    GameObject* root = me->content.get();
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    int hairs = 0, chins = 0, miscs = 0;
    // With 10 hairs, a child count of 14 after the first Populate() gives 4 chins, and 17 after
    // the second gives 3 miscs. When something is missing the counts stay 0, so the loops do
    // nothing and the button group still comes back.
    if (grid && root && avatar) {
        // The grid holds the hair items; the beard and then the glasses items follow them.
        hairs = root->transform()->childCount();
        grid->Populate(avatar->GetAccListByLocation(VelkSDK::ItemLocation::CHIN));
        chins = root->transform()->childCount() - hairs;
        grid->Populate(avatar->GetAccListByLocation(VelkSDK::ItemLocation::MISC));
        miscs = root->transform()->childCount() - hairs - chins;
        grid->Show();
    } else {
        VelkDebug::LogError("Face capture: no item grid or avatar", DebugSource::App);
    }
    co_await WaitSeconds{0.2f};
    if (!(me = self.get())) co_return;
    const int hairEnd = std::min(me->hairCount, hairs);
    const int chinEnd = std::min(me->chinCount, chins);
    const int miscEnd = std::min(me->miscCOunt, miscs);
    for (int h = kFirstHair; h < hairEnd; ++h) {
        for (int c = 0; c < chinEnd; ++c) {
            for (int m = 0; m < miscEnd; ++m) {
                std::string hair, chin, misc;
                // The three groups lie one after another under the same root: with 10 hairs and 4
                // chins, m = 2 is child 16. A failed press ends the chain, and the combination is
                // dropped after the wait.
                const bool pressed = me->Press(h, hair) && me->Press(hairs + c, chin) &&
                                     me->Press(hairs + chins + m, misc);
                co_await WaitSeconds{1.0f};
                if (!(me = self.get())) co_return;
                co_await EndOfFrame{};
                if (!(me = self.get())) co_return;
                if (!pressed) continue;
                const std::string name = FileName(hair, chin, misc);
                if (me->WriteScreen(name)) {
                    ++me->_pictures;
                    // "took a screenshot"
                    VelkDebug::Log(
                        "\xE6\x88\xAA\xE5\xB1\x8F\xE4\xBA\x86\xE4\xB8\x80\xE5\xBC\xA0"
                        "\xE5\x9B\xBE\xE7\x89\x87: " +
                            name,
                        DebugSource::App);
                }
            }
        }
    }
    SetActive(me->buttonGroup.get(), true);
    me->_running = false;
}

}  // namespace velk
