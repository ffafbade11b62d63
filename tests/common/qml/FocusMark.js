.pragma library

// How many pixels of `button`'s box and a band 4 px wide around it (in `scene`, the grabbed item) differ clearly
// between two grabs: a mark the eye can pick out, not a shade that moved a little.
function changedAround(scene, button, before, after) {
    const band = 4
    const origin = button.mapToItem(scene, 0, 0)
    const left = Math.max(0, Math.floor(origin.x) - band)
    const top = Math.max(0, Math.floor(origin.y) - band)
    const right = Math.min(scene.width, Math.ceil(origin.x + button.width) + band)
    const bottom = Math.min(scene.height, Math.ceil(origin.y + button.height) + band)
    let changed = 0
    for (let y = top; y < bottom; ++y) {
        for (let x = left; x < right; ++x) {
            const a = before.pixel(x, y)
            const b = after.pixel(x, y)
            if (Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b) > 0.35)
                ++changed
        }
    }
    return changed
}
