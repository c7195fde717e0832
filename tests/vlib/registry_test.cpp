// Registries in the "nobox" namespace: store, search, remove and dispose.
#include <cstdint>
#include <sstream>
#include <string>

#include "orvosim/testing.h"
#include "naming_client.h"

namespace {

class RegistryTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        namingtest::ensure_classes();
        top = sim::new_patcher("top");
        first = sim::object_of(sim::new_box(top, "recorder"));
        second = sim::object_of(sim::new_box(top, "recorder"));
    }

    static Symbol *nobox() { return gensym("nobox"); }

    Patcher *top = nullptr;
    Object *first = nullptr;
    Object *second = nullptr;
};

TEST_F(RegistryTest, StoredEntriesAreFoundAndOnlyTheirOwnerRemovesThem)
{
    Hashtab *table = sim::new_registry("voices");
    ASSERT_NE(table, nullptr);
    Symbol *reg = gensym("voices");
    Symbol *key = gensym("lead");

    EXPECT_EQ(vlib_registry_lookup(reg, key), nullptr);
    EXPECT_EQ(vlib_registry_store(reg, key, first), HOST_OK);
    EXPECT_EQ(vlib_registry_lookup(reg, key), first);

    EXPECT_EQ(vlib_registry_remove(reg, key, second), HOST_FAILED);
    EXPECT_EQ(vlib_registry_lookup(reg, key), first);
    EXPECT_EQ(vlib_registry_remove(reg, key, first), HOST_OK);
    EXPECT_EQ(vlib_registry_lookup(reg, key), nullptr);
    EXPECT_EQ(vlib_registry_remove(reg, key, first), HOST_FAILED); // gone already
}

TEST_F(RegistryTest, StoringAgainReplacesTheValue)
{
    sim::new_registry("voices");
    Symbol *reg = gensym("voices");
    Symbol *key = gensym("lead");
    vlib_registry_store(reg, key, first);
    vlib_registry_store(reg, key, second);
    EXPECT_EQ(vlib_registry_lookup(reg, key), second);
    EXPECT_EQ(vlib_registry_remove(reg, key, first), HOST_FAILED);
}

TEST_F(RegistryTest, AnEntryThatHoldsNothingGoesWhoeverAsks)
{
    Hashtab *table = sim::new_registry("voices");
    Symbol *key = gensym("empty");
    ASSERT_EQ(hashtab_storeflags(table, key, nullptr, 1), HOST_OK);
    EXPECT_EQ(vlib_registry_remove(gensym("voices"), key, second), HOST_OK);
    Object *left = nullptr;
    EXPECT_NE(hashtab_lookup(table, key, &left), HOST_OK);
}

TEST_F(RegistryTest, ANameThatNobodyRegisteredAnswersNothingAndChangesNothing)
{
    Symbol *reg = gensym("nobody");
    Symbol *key = gensym("k");
    EXPECT_EQ(vlib_registry_store(reg, key, first), HOST_FAILED);
    EXPECT_EQ(vlib_registry_lookup(reg, key), nullptr);
    EXPECT_EQ(vlib_registry_remove(reg, key, first), HOST_FAILED);
    EXPECT_EQ(vlib_registry_free(nobox(), reg), HOST_OK);
    EXPECT_EQ(object_findregistered(nobox(), reg), nullptr);
}

TEST_F(RegistryTest, FreeingUnregistersBeforeDisposing)
{
    sim::new_registry("voices");
    Symbol *reg = gensym("voices");
    vlib_registry_store(reg, gensym("lead"), first);

    EXPECT_EQ(vlib_registry_free(nobox(), reg), HOST_OK);
    EXPECT_EQ(object_findregistered(nobox(), reg), nullptr);
    EXPECT_EQ(vlib_registry_store(reg, gensym("lead"), first), HOST_FAILED);
    EXPECT_EQ(vlib_registry_lookup(reg, gensym("lead")), nullptr);
    // The values were the owners': the objects live on.
    EXPECT_TRUE(sim::check().empty());
    EXPECT_EQ(object_classname_compare(first, gensym("recorder")) != 0, true);
}

// The exclusion registry's name is the object's address in upper-case hex,
// without leading zeros, behind "__exclude_".
TEST_F(RegistryTest, TheExclusionRegistryOfAnObjectIsFoundByItsAddress)
{
    std::ostringstream name;
    name << "__exclude_" << std::uppercase << std::hex
         << static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(first));
    sim::new_registry(name.str());
    sim::new_registry("__exclude_other");
    ASSERT_NE(object_findregistered(nobox(), gensym(name.str().c_str())), nullptr);

    EXPECT_EQ(vlib_exclude_registry_free(second), HOST_OK); // has none: nothing happens
    EXPECT_NE(object_findregistered(nobox(), gensym(name.str().c_str())), nullptr);

    EXPECT_EQ(vlib_exclude_registry_free(first), HOST_OK);
    EXPECT_EQ(object_findregistered(nobox(), gensym(name.str().c_str())), nullptr);
    EXPECT_NE(object_findregistered(nobox(), gensym("__exclude_other")), nullptr);
}

}  // namespace
