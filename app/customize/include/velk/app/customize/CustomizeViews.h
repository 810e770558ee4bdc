#pragma once
// The customisation and create-avatar views as built-in templates: each builder makes the
// view's object tree with its controllers under the names the controllers look up. Registering
// them replaces the host's stand-in views of the same paths.
namespace velk {

class GameObject;

/// Registers "Views/Customize" and "Views/Create" with the real scene controllers.
void RegisterCustomizeTemplates();

/// Builds the "Views/Customize" template tree, for a layer above that registers the view with
/// tools of its own added.
GameObject* BuildCustomizeViewTemplate();

}  // namespace velk
