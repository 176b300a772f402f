# Renders the current scene into the library folder that Plovan Studio set up.
# The folder comes from settings.json in the extension's user folder, which the
# setup pack writes; without it the add-on asks for a folder.

import json
import os

import bpy

SETTINGS_FILE = "settings.json"


def library_root():
    user_dir = bpy.utils.extension_path_user(__package__, create=False)
    try:
        with open(os.path.join(user_dir, SETTINGS_FILE), encoding="utf-8") as f:
            return json.load(f).get("libraryRoot") or ""
    except (OSError, ValueError):
        return ""


class PLOVAN_OT_render_to_library(bpy.types.Operator):
    bl_idname = "plovan.render_to_library"
    bl_label = "In die Plovan-Bibliothek rendern"

    def execute(self, context):
        root = library_root()
        if not root:
            self.report({"ERROR"}, "Kein Bibliotheksordner eingerichtet")
            return {"CANCELLED"}
        folder = os.path.join(root, "Blender")
        os.makedirs(folder, exist_ok=True)
        name = bpy.path.clean_name(context.scene.name) or "render"
        context.scene.render.filepath = os.path.join(folder, name + ".png")
        bpy.ops.render.render(write_still=True)
        return {"FINISHED"}


def menu_entry(self, context):
    self.layout.operator(PLOVAN_OT_render_to_library.bl_idname)


def register():
    bpy.utils.register_class(PLOVAN_OT_render_to_library)
    bpy.types.TOPBAR_MT_render.append(menu_entry)


def unregister():
    bpy.types.TOPBAR_MT_render.remove(menu_entry)
    bpy.utils.unregister_class(PLOVAN_OT_render_to_library)
