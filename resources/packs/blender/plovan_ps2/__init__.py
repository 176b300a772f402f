# The Plovan Studio app template: a clean scene for product shots, with the
# brand's colours as the world and a 4:5 frame, which the launcher starts with
# "--app-template plovan_ps2".

import bpy
from bpy.app.handlers import persistent

KERN = (0.0033, 0.0033, 0.0030, 1.0)


@persistent
def prepare_scene(_):
    scene = bpy.context.scene
    scene.render.resolution_x = 2400
    scene.render.resolution_y = 3000
    scene.render.film_transparent = True
    world = scene.world
    if world is not None:
        world.color = KERN[:3]


def register():
    bpy.app.handlers.load_factory_startup_post.append(prepare_scene)


def unregister():
    if prepare_scene in bpy.app.handlers.load_factory_startup_post:
        bpy.app.handlers.load_factory_startup_post.remove(prepare_scene)
