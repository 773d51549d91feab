#!/usr/bin/env python3
# A reference rasteriser for the face's frames, written from the drawing rules
# (fixed-function GL of one context: perspective or orthographic projection,
# viewport, counter-clockwise front faces with back faces culled, depth test,
# per-vertex lighting with an infinite viewer, Gouraud colours interpolated
# perspective-correctly, a modulated texture with repeat wrapping), and the
# blend and normals of the face's targets from their keys. It shares nothing
# with the program: it reads the records a test dumped and draws them anew.
#
#   glref.py DUMP.json TIME OUT.ppm [FRAME.ppm]
#
# With FRAME (the frame the program drew, same size, rows top down) it prints
# "covered N edge E mismatched M within3 F mean A": coverage of the reference,
# pixels where the coverage masks differ off the edges, the fraction of
# pixels both cover that are within 3 levels in every channel, and the mean
# absolute level difference over them.
import json
import math
import os
import sys

import numpy as np


def weight(keys, t):
    if not keys:
        return 0.0
    t0, w0 = keys[0]
    if t < t0:
        return t * w0 / t0 if t0 > 0 else 0.0
    k = max(i for i, (kt, _) in enumerate(keys) if kt <= t)
    if k + 1 < len(keys):
        (ta, wa), (tb, wb) = keys[k], keys[k + 1]
        return wa + (wb - wa) * (t - ta) / (tb - ta)
    return keys[k][1]


def vertex_normals(pos, faces):
    a, b, c = pos[faces[:, 0]], pos[faces[:, 1]], pos[faces[:, 2]]
    n = np.cross(a - b, b - c)
    ln = np.linalg.norm(n, axis=1)
    good = ln > 0
    n[good] /= ln[good, None]
    n[~good] = 0
    out = np.zeros_like(pos)
    for k in range(3):
        np.add.at(out, faces[:, k], n)
    ln = np.linalg.norm(out, axis=1)
    zero = ln == 0
    out[~zero] /= ln[~zero, None]
    out[zero] = 1 / math.sqrt(3)
    return out


def look_at(eye, centre, up):
    eye, centre, up = (np.asarray(v, float) for v in (eye, centre, up))
    f = centre - eye
    f /= np.linalg.norm(f)
    s = np.cross(f, up)
    s /= np.linalg.norm(s)
    u = np.cross(s, f)
    m = np.identity(4)
    m[0, :3], m[1, :3], m[2, :3] = s, u, -f
    t = np.identity(4)
    t[:3, 3] = -eye
    return m @ t


def rot(deg, axis):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    m = np.identity(4)
    i, j = [(1, 2), (2, 0), (0, 1)][axis]
    m[i, i], m[i, j], m[j, i], m[j, j] = c, -s, s, c
    return m


def projection(p, ortho):
    fov, aspect, near, far = p
    m = np.zeros((4, 4))
    if ortho:
        l, r, b, t = -fov, fov, -aspect, aspect
        m[0, 0], m[1, 1], m[2, 2] = 2 / (r - l), 2 / (t - b), -2 / (far - near)
        m[0, 3], m[1, 3], m[2, 3], m[3, 3] = -(r + l) / (r - l), -(t + b) / (t - b), -(far + near) / (far - near), 1
    else:
        f = 1 / math.tan(math.radians(fov) / 2)
        m[0, 0], m[1, 1] = f / aspect, f
        m[2, 2], m[2, 3], m[3, 2] = (far + near) / (near - far), 2 * far * near / (near - far), -1
    return m


def light_terms(lights, view):
    """Eye-space light parameters, as the lights are specified under the camera's model-view."""
    out, ambient = [], np.zeros(4)
    for L in lights:
        if L['type'] == 0:
            ambient = np.asarray(L['colour'], float)
            continue
        p = view @ np.asarray(L['position'], float)
        d = view[:3, :3] @ np.asarray(L['direction'][:3], float)
        kc, kl, kq = L['kc'], L['kl'], L['kq']
        if L['type'] == 1:
            kc, kl, kq = 1, 0, 0
        elif kc == 0 and kl == 0 and kq == 0:
            kc = 1  # no attenuation given: no fall-off
        out.append(dict(L, p=p, d=d, kc=kc, kl=kl, kq=kq))
    return out, ambient


def shade(pe, ne, mat, lights, ambient):
    em = np.asarray(mat['emission'], float)
    am, dm, sm = (np.asarray(mat[k], float) for k in ('ambient', 'diffuse', 'specular'))
    shin = min(max((1 - mat['shininess']) * 128, 0), 128)
    c = np.tile(em[:3] + am[:3] * ambient[:3], (len(pe), 1))
    for L in lights:
        if L['p'][3] == 0:
            vp = np.tile(L['p'][:3] / np.linalg.norm(L['p'][:3]), (len(pe), 1))
            att = np.ones(len(pe))
        else:
            vp = L['p'][:3] - pe
            dist = np.linalg.norm(vp, axis=1)
            vp /= dist[:, None]
            att = 1 / (L['kc'] + L['kl'] * dist + L['kq'] * dist * dist)
        if L['type'] != 1 and L['cutoff'] != 180:
            sd = L['d'] / np.linalg.norm(L['d'])
            cosa = -(vp @ sd)
            att = att * np.where(cosa >= math.cos(math.radians(L['cutoff'])), np.maximum(cosa, 0) ** L['exponent'], 0)
        ndl = np.einsum('ij,ij->i', ne, vp)
        h = vp + np.array([0, 0, 1.0])
        h /= np.linalg.norm(h, axis=1)[:, None]
        ndh = np.maximum(np.einsum('ij,ij->i', ne, h), 0)
        spec = np.where(ndl > 0, ndh ** shin if shin > 0 else (ndh > 0) * 1.0, 0)
        lc, ls = np.asarray(L['colour'][:3], float), np.asarray(L['specular'][:3], float)
        c += att[:, None] * (np.maximum(ndl, 0)[:, None] * dm[:3] * lc + spec[:, None] * sm[:3] * ls)
    return np.clip(c, 0, 1)


def sample(tex, uv, nearest):
    h, w = tex.shape[:2]
    if nearest:
        i = np.floor(uv[:, 0] * w).astype(int) % w
        j = np.floor(uv[:, 1] * h).astype(int) % h
        return tex[j, i]
    x, y = uv[:, 0] * w - 0.5, uv[:, 1] * h - 0.5
    i0, j0 = np.floor(x).astype(int), np.floor(y).astype(int)
    a, b = (x - i0)[:, None], (y - j0)[:, None]
    i1, j1 = (i0 + 1) % w, (j0 + 1) % h
    i0, j0 = i0 % w, j0 % h
    return ((1 - a) * (1 - b) * tex[j0, i0] + a * (1 - b) * tex[j0, i1] + (1 - a) * b * tex[j1, i0] +
            a * b * tex[j1, i1])


def render(dump, base_dir, t):
    W, H = dump['size']
    vx, vy, vw, vh = dump['viewport']
    colour = np.zeros((H, W, 3))
    colour[:] = dump['bg'][:3]
    depth = np.ones((H, W))
    covered = np.zeros((H, W), bool)
    view = look_at(dump['eye'], dump['centre'], (0, 1, 0))
    proj = projection(dump['perspective'], dump['orthographic'])
    lights, ambient = light_terms(dump['lights'], view)

    def load(name, dtype, cols):
        return np.fromfile(os.path.join(base_dir, name), dtype=dtype).reshape(-1, cols)

    for ob in dump['objects']:
        faces = load(ob['faces'], np.uint16, 3).astype(int)
        base = load(ob['targets'][0]['file'], np.float32, 3).astype(float)
        n0 = vertex_normals(base, faces)
        pos, nrm = base.copy(), n0.copy()
        for tg in ob['targets'][1:]:
            w = weight(tg['keys'], t)
            if abs(w) <= 0.001:
                continue
            off = load(tg['file'], np.float32, 3).astype(float)
            pos += w * off
            nrm += w * (vertex_normals(base + off, faces) - n0)
        uv = load(ob['uv'], np.float32, 2).astype(float) if ob['uv'] else None
        textures = [np.fromfile(os.path.join(base_dir, x['file']), np.uint8).reshape(x['h'], x['w'], 4)[:, :, :3] / 255.0
                    for x in ob['textures']]
        tr = np.identity(4)
        tr[:3, 3] = ob['position']
        model = view @ tr
        if ob['elevation'] != 0:
            model = model @ rot(ob['elevation'], 0)
        if ob['azimuth'] != 0:
            model = model @ rot(ob['azimuth'], 1)
        model = model @ np.diag([ob['scale'], ob['scale'], ob['scale'], 1])
        ph = np.c_[pos, np.ones(len(pos))]
        pe = (model @ ph.T).T
        inv = np.linalg.inv(model[:3, :3])
        ne = (inv.T @ nrm.T).T / np.linalg.norm(inv[2, :])
        clip = (proj @ pe.T).T
        ndc = clip[:, :3] / clip[:, 3:4]
        sx = vx + (ndc[:, 0] + 1) * vw / 2
        sy = vy + (ndc[:, 1] + 1) * vh / 2
        sz = (ndc[:, 2] + 1) / 2
        for mat in ob['materials']:
            textured = ob['textures_on'] and mat['textured'] and 0 <= mat['texture'] < len(textures) and uv is not None
            m = dict(mat)
            if textured:
                m['ambient'] = m['diffuse'] = [1, 1, 1, 1]
            vc = shade(pe[:, :3], ne, m, lights, ambient)
            tex = textures[mat['texture']] if textured else None
            for f in faces[mat['first']:mat['first'] + mat['count']]:
                raster(f, sx, sy, sz, clip[:, 3], vc, uv if textured else None, tex, dump['nearest'], colour, depth,
                       covered, dump['cull'])
    return colour, covered


def raster(f, sx, sy, sz, w, vc, uv, tex, nearest, colour, depth, covered, cull):
    x, y = sx[f], sy[f]
    if np.any(w[f] <= 0):
        return
    area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])
    if area == 0 or (cull and area < 0):
        return
    H, W = depth.shape
    x0, x1 = max(int(math.floor(x.min())), 0), min(int(math.ceil(x.max())), W - 1)
    y0, y1 = max(int(math.floor(y.min())), 0), min(int(math.ceil(y.max())), H - 1)
    if x0 > x1 or y0 > y1:
        return
    px, py = np.meshgrid(np.arange(x0, x1 + 1) + 0.5, np.arange(y0, y1 + 1) + 0.5)
    b0 = ((x[1] - px) * (y[2] - py) - (x[2] - px) * (y[1] - py)) / area
    b1 = ((x[2] - px) * (y[0] - py) - (x[0] - px) * (y[2] - py)) / area
    b2 = 1 - b0 - b1
    inside = (b0 >= 0) & (b1 >= 0) & (b2 >= 0)
    if not inside.any():
        return
    b = np.stack([b0[inside], b1[inside], b2[inside]], axis=1)
    z = b @ sz[f]
    rows, cols = (py[inside] - 0.5).astype(int), (px[inside] - 0.5).astype(int)
    # Rows count from the bottom in window coordinates.
    win = H - 1 - rows
    nearer = z < depth[win, cols]
    if not nearer.any():
        return
    b, z, win, cols = b[nearer], z[nearer], win[nearer], cols[nearer]
    pw = b / w[f]
    pw /= pw.sum(axis=1)[:, None]
    c = pw @ vc[f]
    if tex is not None:
        c = c * sample(tex, pw @ uv[f], nearest)
    depth[win, cols] = z
    colour[win, cols] = c
    covered[win, cols] = True


def write_ppm(path, rgb):
    h, w = rgb.shape[:2]
    with open(path, 'wb') as f:
        f.write(b'P6 %d %d 255\n' % (w, h))
        f.write(rgb.astype(np.uint8).tobytes())


def read_ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][:w * h * 3], np.uint8).reshape(h, w, 3)


def compare(ref, covered, frame, bg):
    bgl = np.round(np.asarray(bg[:3]) * 255)
    drawn = np.any(frame != bgl, axis=2)
    # Edge pixels: those with both covered and uncovered neighbours in the reference.
    pad = np.pad(covered, 1, mode='edge')
    near = [pad[1 + dy:pad.shape[0] - 1 + dy, 1 + dx:pad.shape[1] - 1 + dx] for dy in (-1, 0, 1) for dx in (-1, 0, 1)]
    edge = np.any(near, axis=0) & ~np.all(near, axis=0)
    mismatched = np.count_nonzero((drawn != covered) & ~edge)
    both = covered & drawn & ~edge
    diff = np.abs(ref[both].astype(int) - frame[both].astype(int))
    within = np.count_nonzero(np.all(diff <= 3, axis=1)) / max(1, len(diff))
    return (f"covered {np.count_nonzero(covered)} edge {np.count_nonzero(edge)} mismatched {mismatched} "
            f"within3 {within:.4f} mean {diff.mean() if len(diff) else 0:.3f}")


def main():
    dump_path, t, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    dump = json.load(open(dump_path))
    colour, covered = render(dump, os.path.dirname(os.path.abspath(dump_path)), t)
    ref = np.floor(colour * 255 + 0.5)
    write_ppm(out, ref)
    if len(sys.argv) > 4:
        print(compare(ref, covered, read_ppm(sys.argv[4]), dump['bg']))


if __name__ == '__main__':
    main()
