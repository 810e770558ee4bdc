#include <gtest/gtest.h>

#include <filesystem>

#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"
#include "velk/templates/Templates.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using templates::BuiltinResources;
using templates::ComponentRegistry;
using templates::FieldReader;
using templates::TemplateErrorCode;

// A component with the kinds of fields content uses: numbers, references, templates, pictures.
class Holder final : public Cloneable<Holder> {
public:
    int number = 0;
    Ref<GameObject> target;
    Ref<Transform> joint;
    GameObject* other = nullptr;
    std::shared_ptr<Texture2D> picture;
    glm::vec4 tint{0.0f};
    void OnCloned(const CloneMap& map) override {
        target = map.Map(target);
        joint = map.Map(joint);
    }
};

class TemplatesTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        dir = fs::path(std::getenv("VELK_BINARY_DIR") ? std::getenv("VELK_BINARY_DIR") : ".") /
              (std::string("templates_test_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "Models");
        fs::create_directories(dir / "Pics");
        ComponentRegistry::Register<Holder>("Holder", [](Holder& h, const FieldReader& f) {
            h.number = static_cast<int>(json::Int(f["number"]));
            h.target = f.Object(f["target"]);
            h.joint = f.TransformRef(f["joint"]);
            h.other = f.Template(f["other"]);
            h.picture = f.Texture(f["picture"]);
            h.tint = FieldReader::Color(f["tint"], glm::vec4(0.0f));
        });
        // A model: root "Rig" with "Hips/Spine" and a mesh object "Body".
        auto* rig = Resources::NewTemplateObject("Rig");
        auto* hips = GameObject::Create("Hips", rig->transform());
        GameObject::Create("Spine", hips->transform());
        auto* body = GameObject::Create("Body", rig->transform());
        auto mesh = std::make_shared<Mesh>("m");
        mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        mesh->SetTriangles({0, 1, 2}, 0);
        body->AddComponent<MeshRenderer>()->sharedMesh = mesh;
        std::vector<uint8_t> glb;
        ASSERT_TRUE(gltf::ExportGlb(*rig, {}, glb, nullptr));
        Write("Models/rig.glb", std::string(glb.begin(), glb.end()));
        auto pic = Texture2D::Create(2, 2, {1, 0, 0, 1});
        std::vector<uint8_t> png;
        ASSERT_TRUE(pic->EncodeToPNG(png));
        Write("Pics/red.png", std::string(png.begin(), png.end()));
        Write("notes.txt", "hello");
        BuiltinResources::Mount(dir.string());
    }
    void Write(const std::string& rel, const std::string& bytes) {
        ASSERT_TRUE(WriteFileAtomic((dir / rel).string(), bytes));
    }
    fs::path dir;
};

TEST_F(TemplatesTest, BuildsModelTreeWithComponentsAndReferences) {
    Write(
        "Other.json",
        R"({"name": "Other", "components": [{"type": "Camera", "fields": {"fieldOfView": 25}}]})");
    Write("Thing.json", R"({
        "name": "Thing", "model": "Models/rig.glb", "tag": "Player",
        "components": [{"type": "Holder", "fields": {"number": 7, "target": {"ref": "Body"},
                        "joint": {"ref": "Hips/Spine"}, "other": {"template": "Other"},
                        "picture": {"texture": "Pics/red"}, "tint": "#FF8000"}}],
        "children": [{"name": "Body", "layer": 5},
                     {"name": "Extra", "position": [0, 2, 0], "active": false,
                      "components": [{"type": "Light", "fields": {"intensity": 0.5}}]}]})");
    templates::TemplateError err;
    GameObject* t = BuiltinResources::LoadTemplate("Thing", &err);
    ASSERT_NE(t, nullptr) << err.message;
    EXPECT_EQ(t->name(), "Thing");
    EXPECT_EQ(t->tag(), "Player");
    ASSERT_NE(t->transform()->Find("Hips/Spine"), nullptr);
    GameObject* body = t->transform()->Find("Body")->gameObject();
    EXPECT_EQ(body->layer(), 5) << "children merge with the model's objects";
    EXPECT_NE(body->GetComponent<MeshRenderer>(), nullptr);
    GameObject* extra = t->transform()->Find("Extra")->gameObject();
    EXPECT_FALSE(extra->activeSelf());
    EXPECT_FLOAT_EQ(extra->GetComponent<Light>()->intensity, 0.5f);
    auto* h = t->GetComponent<Holder>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->number, 7);
    EXPECT_EQ(h->target.get(), body);
    EXPECT_EQ(h->joint.get(), t->transform()->Find("Hips/Spine"));
    ASSERT_NE(h->other, nullptr);
    EXPECT_FLOAT_EQ(h->other->GetComponent<Camera>()->fieldOfView, 25.0f);
    ASSERT_NE(h->picture, nullptr);
    EXPECT_EQ(h->picture->GetPixel(0, 0), glm::vec4(1, 0, 0, 1));
    EXPECT_NEAR(h->tint.g, 128 / 255.0f, 1e-6);
    // A type nobody registered fails the whole template, naming the type and its object.
    Write(
        "Unknown.json",
        R"({"name": "U", "children": [{"name": "Part", "components": [{"type": "NotRegistered"}]}]})");
    EXPECT_EQ(BuiltinResources::LoadTemplate("Unknown", &err), nullptr);
    EXPECT_EQ(err.code, templates::TemplateErrorCode::UnknownComponent);
    EXPECT_NE(err.message.find("\"NotRegistered\" is not registered (on Part)"), std::string::npos)
        << err.message;

    // Copies are deep and references follow into the copy.
    GameObject* copy = Resources::Instantiate("Thing");
    ASSERT_NE(copy, nullptr);
    auto* ch = copy->GetComponent<Holder>();
    EXPECT_EQ(ch->target.get(), copy->transform()->Find("Body")->gameObject());
    EXPECT_EQ(Resources::Load("Thing"), t) << "built once";
}

TEST_F(TemplatesTest, RefusesBadPathsAndBrokenTemplates) {
    Write(
        "Loop.json",
        R"({"name": "Loop", "components": [{"type": "Holder", "fields": {"other": {"template": "Loop"}}}]})");
    Write("Bad.json", R"({"name": "Bad", "children": [{"name": ""}]})");
    Write("NotJson.json", "{nope");
    Write("EscapeModel.json", R"({"name": "E", "model": "../outside.glb"})");
    struct Case {
        const char* path;
        TemplateErrorCode code;
    };
    const Case cases[] = {
        {"../notes", TemplateErrorCode::BadPath},    {"/etc/passwd", TemplateErrorCode::BadPath},
        {"a/../../b", TemplateErrorCode::BadPath},   {"Missing", TemplateErrorCode::NotFound},
        {"Bad", TemplateErrorCode::InvalidTemplate}, {"NotJson", TemplateErrorCode::ParseFailed},
        {"EscapeModel", TemplateErrorCode::BadPath}};
    for (const auto& c : cases) {
        templates::TemplateError err;
        EXPECT_EQ(BuiltinResources::LoadTemplate(c.path, &err), nullptr) << c.path;
        EXPECT_EQ(err.code, c.code) << c.path << ": " << err.message;
    }
    // A template that refers to itself loads, with the inner reference left empty.
    templates::TemplateError err;
    GameObject* loop = BuiltinResources::LoadTemplate("Loop", &err);
    ASSERT_NE(loop, nullptr) << err.message;
    EXPECT_EQ(loop->GetComponent<Holder>()->other, nullptr);

    EXPECT_EQ(BuiltinResources::LoadText("notes").value_or(""), "hello");
    EXPECT_FALSE(BuiltinResources::LoadText("../notes").has_value());
    EXPECT_EQ(BuiltinResources::LoadTexture("Pics/missing"), nullptr);
    EXPECT_EQ(BuiltinResources::LoadTexture("Pics/red"), BuiltinResources::LoadTexture("Pics/red"))
        << "decoded once";
    // A plain model loads as a template too.
    ASSERT_NE(Resources::Load("Models/rig"), nullptr);
}

}  // namespace
}  // namespace velk
