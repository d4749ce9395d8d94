// Compiled for i386 with -fsyntax-only as part of the build, never linked: the
// node sizes of the library's trees on the 4-byte-pointer platform their slot
// counts were chosen for, every node about 1 KiB, and the tree positions
// fitting the iterators' fixed storage there too.
#include "Dorvel/DorvelTrees.h"

static_assert(sizeof(void*) == 4, "this check is compiled with -m32");

static_assert(sizeof(Set1Tree::leaf_node) == 1044, "set leaf node");
static_assert(sizeof(Set1Tree::inner_node) == 1048, "set inner node");
static_assert(sizeof(Map1Tree::leaf_node) == 1044, "map 1 leaf node");
static_assert(sizeof(Map1Tree::inner_node) == 1048, "map 1 inner node");
static_assert(sizeof(Map2Tree::leaf_node) == 1040, "map 2 leaf node");
static_assert(sizeof(Map2Tree::inner_node) == 1040, "map 2 inner node");

static_assert(sizeof(BTreeSet1::iterator) == 32 && sizeof(Set1Tree::iterator) <= 32,
              "set position");
static_assert(sizeof(BTreeMap1::iterator) == 72 && sizeof(Map1Tree::iterator) <= 72,
              "map 1 position");
static_assert(sizeof(BTreeMap2::iterator) == 48 && sizeof(Map2Tree::iterator) <= 48,
              "map 2 position");
static_assert(sizeof(Set1Tree) <= sizeof(BTreeSet1) && sizeof(Map1Tree) <= sizeof(BTreeMap1) &&
                  sizeof(Map2Tree) <= sizeof(BTreeMap2),
              "trees in place");
