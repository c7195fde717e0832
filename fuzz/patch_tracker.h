// The patchers and boxes that a fuzz target has made and that are still
// there, so that each step picks among live ones. Deleting a box ends
// everything inside the patchers that it holds: forget() takes all of that
// out, indexed once so that it stays linear (deep chains make thousands of
// boxes and patchers).
#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvosim/world.h"

namespace fuzz {

// A box, where it is, and what the target knows it for (Role).
template <class Role>
struct Tracked {
    Box *box;
    Patcher *in;  // the patcher that holds the box
    Role role;
};

template <class Role>
struct PatchTracker {
    std::vector<Patcher *> patchers;  // [0] is the top-level patcher
    std::vector<Box *> owner_box;     // parallel to patchers: the box whose deletion ends it
    std::vector<Tracked<Role>> boxes;

    void keep(Box *b, Patcher *p, Role role = {}) {
        if (b != nullptr) {
            boxes.push_back({b, p, role});
        }
    }

    void keep_patcher(Patcher *p, Box *owner) {
        if (p != nullptr) {
            patchers.push_back(p);
            owner_box.push_back(owner);
        }
    }

    // Drops a box that is about to be deleted, with everything inside it.
    void forget(Box *gone) {
        std::unordered_map<Box *, std::vector<Patcher *>> held;
        for (size_t k = 1; k < patchers.size(); ++k) {
            held[owner_box[k]].push_back(patchers[k]);
        }
        std::unordered_map<Patcher *, std::vector<Box *>> inside;
        for (const Tracked<Role> &t : boxes) {
            inside[t.in].push_back(t.box);
        }
        std::unordered_set<Box *> dead{gone};
        std::unordered_set<Patcher *> dead_patchers;
        std::vector<Box *> todo{gone};
        while (!todo.empty()) {
            Box *b = todo.back();
            todo.pop_back();
            for (Patcher *p : held[b]) {
                if (!dead_patchers.insert(p).second) {
                    continue;
                }
                for (Box *c : inside[p]) {
                    if (dead.insert(c).second) {
                        todo.push_back(c);
                    }
                }
            }
        }
        for (size_t k = patchers.size(); k-- > 1;) {
            if (dead_patchers.count(patchers[k]) != 0) {
                patchers.erase(patchers.begin() + static_cast<std::ptrdiff_t>(k));
                owner_box.erase(owner_box.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
        std::erase_if(boxes, [&](const Tracked<Role> &t) { return dead.count(t.box) != 0; });
    }
};

}  // namespace fuzz
