#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_patch and fuzz_names into fuzz/corpus/.

Each seed is a short script in the byte language that the target decodes
(fuzz_patch.cpp, fuzz_names.cpp): one operation byte, then the choices that
the operation reads. The seeds give the fuzzer a start from patches that
do something: targets of every kind that resolve, inlet-addressed messages,
retargeting, deletion and recreation, failing allocations; names that split,
resolve through nested subpatchers and name hosted patchers.

Run it again after changing the decoding of a target.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# ------------------------------------------------------------ fuzz_patch --
P_NAMES = ["a", "b", "c", "sub", "this", "a[1]", "u000000001", "in0", "", "level", "a::level",
           "a::label", "b::level", "sub::a", "hoster", "x y"]
P_SELECTORS = ["in0", "in1", "in2", "in3", "in9", "inx", "in", "in10", "ina", "inX", "i", "n",
               "int", "bang", "float", "list", "set", "symbol", "anything", "", "send", "assist",
               "notify", "dblclick", "dumpout", "free", "getvalueof", "in0 ", "inx\x01"]


def pname(n):
    return bytes([P_NAMES.index(n)])


def psel(s):
    return bytes([P_SELECTORS.index(s)])


def patoms(*atoms):
    """Atoms as (kind, value): int (-128..127), sym (a name), sel, float index, typed code."""
    out = bytes([len(atoms)])
    for kind, value in atoms:
        if kind == "int":
            out += bytes([0, value & 0xFF])
        elif kind == "float":
            out += bytes([2, value])  # index into the float table
        elif kind == "sym":
            out += bytes([3]) + pname(value)
        elif kind == "sel":
            out += bytes([4]) + psel(value)
        elif kind == "typed":
            out += bytes([6]) + struct.pack("<H", value)
    return out


def p_recorder(name, inlets):
    return bytes([0, 0, inlets - 1]) + pname(name)


def p_subpatcher(own, var):
    return bytes([1, 0]) + pname(own) + pname(var)


def p_inlet(patcher_index):
    return bytes([2, patcher_index])


def p_forward(var, *args):
    head = bytes([3, 0])
    head += (bytes([1]) + pname(var)) if var is not None else bytes([0])
    return head + patoms(*args)


def p_send(sel, *atoms, fwd=0):
    return bytes([5, fwd]) + psel(sel) + patoms(*atoms)


def p_attr_send(*atoms, fwd=0):
    return bytes([9, fwd]) + patoms(*atoms)


def p_delete(box_index):
    return bytes([11, box_index])


PATCH_SEEDS = {
    "plain_inlets": p_recorder("a", 4) + p_forward(None, ("sym", "a"))
    + p_send("in3", ("int", 7)) + p_send("in0", ("int", 7)) + p_send("in1", ("float", 2))
    + p_send("in1", ("int", 1), ("int", 2), ("int", 3)) + p_send("in1", ("sel", "set"), ("int", 5))
    + p_send("in10", ("int", 1)) + p_send("in9", ("int", 1)),
    "patcher_target": p_subpatcher("sub", "sub") + p_inlet(1) + p_inlet(1)
    + p_forward(None, ("sym", "sub")) + p_send("set", ("int", 5)) + p_send("bang")
    + p_send("inx", ("sel", "set"), ("int", 5)) + p_send("in1", ("int", 3))
    + p_send("in9", ("int", 3)) + p_send("inx"),
    "this_target": p_inlet(0) + p_forward(None, ("sym", "this")) + p_send("int", ("int", 5))
    + p_send("float", ("float", 2)) + p_send("inx", ("sel", "set"), ("int", 5))
    + p_send("list", ("typed", 9), ("typed", 0x7FFF)),
    "retarget_delete": p_recorder("a", 1) + p_recorder("b", 2) + p_forward("c", ("sym", "a"))
    + p_send("bang") + p_attr_send(("sym", "b")) + p_send("in1", ("int", 1))
    + p_attr_send(("sym", "level")) + p_delete(1) + p_send("bang") + p_recorder("b", 1)
    + p_send("bang") + bytes([10, 0]) + p_attr_send() + p_send("bang") + bytes([14, 0])
    + bytes([13, 0, 1, 0]),
    "faults": p_recorder("a", 2) + bytes([16, 0]) + p_forward(None, ("sym", "a"))
    + p_forward(None, ("sym", "sub")) + p_subpatcher("sub", "sub") + p_inlet(1)
    + bytes([16, 0]) + p_send("set", ("int", 5), fwd=1) + bytes([16, 1])
    + bytes([10, 0]) + bytes([15]),
    "attributes": bytes([17, 0, 0]) + pname("hoster") + pname("hoster") + pname("a")
    + p_forward(None, ("sym", "a::level")) + p_send("bang")
    + p_attr_send(("sym", "a::label")) + bytes([18, 0, 0]) + bytes([19, 1, 15])
    + p_send("bang") + bytes([19, 0]),
}

# ------------------------------------------------------------ fuzz_names --
N_NAMES = ["a", "b", "sub", "fx", "sub:a", "sub::fx:a", ":a", "a:", "u123456789", "u000000001x",
           "gain[2]", "gain", "level", "", "voice.pat", "voxset~.0", "<<top>>", "patcher",
           "a::level"]


def nname(n):
    if n in N_NAMES:
        return bytes([N_NAMES.index(n)])
    data = n.encode()
    assert len(data) < 255
    return bytes([200, len(data)]) + data


def nlong(fill, length, tail=""):
    fills = "a:.[u9"
    b = 144 + fills.index(fill)  # the target takes the fill from b % 6
    t = tail.encode()
    return bytes([b]) + struct.pack("<H", length) + bytes([len(t)]) + t


def n_split(name_bytes):
    return bytes([0]) + name_bytes


def n_texts(a, b):
    return bytes([2]) + a + b + bytes([3]) + struct.pack("<Q", 7)


def n_subpatcher(patcher, own, var=None):
    return bytes([4, patcher]) + own + ((bytes([0]) + var) if var is not None else bytes([1]))


def n_box(patcher, cls, name):
    return bytes([5, patcher, cls]) + name


def n_client(patcher, request, var=None):
    # request: None (no name asked for), "" (the empty name) or a name
    if request is None:
        head = bytes([6, patcher, 2])
    elif request == "":
        head = bytes([6, patcher, 1])
    else:
        head = bytes([6, patcher, 0]) + nname(request)
    return head + ((bytes([0]) + nname(var)) if var is not None else bytes([1]))


def n_hosted(patcher, title, assign, count=3):
    return bytes([7]) + title + bytes([assign, patcher, count - 1])


def n_resolve(patcher, name, client=None, attach=False):
    """A value binding; client is the index of a client, when any exists."""
    out = bytes([8, patcher])
    if client is not None:
        out += bytes([client])
    out += nname(name) + bytes([1])
    if client is not None:
        out += bytes([1 if attach else 0, 0])
    return out


NAMES_SEEDS = {
    "splits": bytes([1]) + n_split(nname("sub::fx:a")) + n_split(nname(":a")) + n_split(nname("a:"))
    + n_split(nlong("a", 511, ":b")) + n_split(nlong("a", 512)) + n_split(nlong(":", 40)),
    "texts": bytes([1]) + n_texts(nname("gain[2]"), nname("gain")) + n_texts(nname("voice.pat"), nname("a"))
    + n_texts(nname("u123456789"), nname("u000000001x")) + n_texts(nname("x.HELP"), nname("a:b:"))
    + n_texts(nname("a.b.help"), nname("b:")) + n_texts(nname(".js"), nname("")),
    "nested": bytes([1]) + n_subpatcher(0, nname("sub"), nname("sub")) + n_subpatcher(1, nname("fx"))
    + n_box(2, 0, nname("a")) + n_resolve(0, "sub::fx:a") + n_resolve(0, "sub:fx:a")
    + n_resolve(0, "sub:a") + n_resolve(2, "a"),
    "clients": bytes([1]) + n_box(0, 3, nname("b")) + n_client(0, "gain") + n_client(0, "")
    + n_client(0, None, "gain[2]") + bytes([12]) + bytes([16, 0, 0]) + n_resolve(0, "gain", client=0, attach=True)
    + bytes([11, 1]) + bytes([12, 12]),
    "hosted": bytes([1]) + n_hosted(0, nname("voice.pat"), 0) + n_hosted(0, nname(""), 0)
    + n_hosted(0, nlong("a", 1100, ".pat"), 1) + bytes([15, 1, 1]) + bytes([14, 0, 0, 1]) + nname("a"),
    "late_boxes": bytes([0, 0, 3]) + n_client(0, "knob") + bytes([12, 12, 12, 12, 12]) + bytes([16, 0, 1]),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("fuzz_patch", PATCH_SEEDS)
    write("fuzz_names", NAMES_SEEDS)
