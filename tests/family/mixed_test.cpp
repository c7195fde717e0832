// Modules of the family built apart, in one host: a client module of this
// layer and a module that carries its own copy of the naming helper written
// to the letter of the family's definition. Whichever loads first registers
// the helper class "vesk_obex" and makes every helper; the load order comes
// from the build (LITERAL_FIRST), since a process loads a module only once.
//
// Clients of both modules are named, renamed and deleted in both orders in
// which a host may free a deleted box and its object, each time with a box
// check pending. Whatever the strict host finds wrong must be the literal
// copy's own fault: its check deferred on a helper that the host freed
// first, and, when its destructor serves every helper, its detach from a box
// that the host freed first. Nothing else: no misuse, leak or invalid access
// from this layer, which the sanitizer build would stop at.
#include <cstddef>
#include <string>
#include <vector>

#include "literal/literal_record.h"
#include "names.h"
#include "orvosim/testing.h"
#include "vlib/vlib.h"

#ifndef LITERAL_FIRST
#  error "LITERAL_FIRST gives the load order"
#endif

namespace {

using familytest::is_unique_name;
using familytest::varname;
using sim::atom;

void *helper_of(Box *b)
{
    Object *h = nullptr;
    return object_obex_lookup(sim::object_of(b), gensym("vesk_obex"), &h) == HOST_OK ? h : nullptr;
}

bool contains(const std::string &text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

class MixedModulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *order[] = {LITERAL_FIRST ? FAMILY_LITERAL_PATH : FAMILY_A_PATH,
                               LITERAL_FIRST ? FAMILY_A_PATH : FAMILY_LITERAL_PATH};
        for (const char *path : order) {
            std::string why;
            ASSERT_TRUE(sim::load_module(path, &why)) << why;
        }
    }

    void SetUp() override
    {
        sim::reset();
        sim::set_misuse_handler([this](const std::string &m) { misuses.push_back(m); });
    }

    void TearDown() override
    {
        sim::set_misuse_handler(nullptr);
        sim::reset();
    }

    // Who serves every helper: the literal copy when it loaded first.
    static bool literal_class() { return LITERAL_FIRST != 0; }

    // What the strict host found, less the literal copy's own faults. A
    // literal client's helper is labelled "literal-helper" before it may go.
    std::vector<std::string> faults_not_literal(bool box_first)
    {
        std::vector<std::string> found = sim::check();
        found.insert(found.end(), misuses.begin(), misuses.end());
        misuses.clear();
        std::vector<std::string> rest;
        for (const std::string &f : found) {
            const bool literal_check = contains(f, "low-priority call for literal-helper") &&
                                       contains(f, "the object was freed first");
            const bool literal_detach = literal_class() && box_first && contains(f, "object_detach_byptr");
            if (!literal_check && !literal_detach)
                rest.push_back(f);
        }
        return rest;
    }

    std::vector<std::string> misuses;
};

TEST_F(MixedModulesTest, TheHelperRecordIsTheFamilysOwn)
{
    EXPECT_EQ(sizeof(vlib_obex_helper), sizeof(literal::helper));
    EXPECT_EQ(offsetof(vlib_obex_helper, owner), offsetof(literal::helper, owner));
    EXPECT_EQ(offsetof(vlib_obex_helper, name), offsetof(literal::helper, name));
    EXPECT_EQ(offsetof(vlib_obex_helper, patcher), offsetof(literal::helper, patcher));
    EXPECT_EQ(offsetof(vlib_obex_helper, box), offsetof(literal::helper, box));
    EXPECT_EQ(offsetof(vlib_obex_helper, task), offsetof(literal::helper, task));
    EXPECT_EQ(offsetof(vlib_obex_helper, pending_name), offsetof(literal::helper, pending_name));
    EXPECT_EQ(offsetof(vlib_obex_helper, retries), offsetof(literal::helper, retries));
}

TEST_F(MixedModulesTest, ClientsOfBothModulesAreNamedRenamedAndDeletedInBothFreeingOrders)
{
    SIM_SKIPS_CHOICE("filing", "never"); // the helpers name filed boxes
    for (const char *order : {"today", "box-first"}) {
        SCOPED_TRACE(order);
        sim::reset();
        const bool box_first = std::string(order) == "box-first";
        std::string why;
        ASSERT_TRUE(sim::set_host_choice("delete", order, &why)) << why;

        Patcher *top = sim::new_patcher("top");
        Box *store = sim::new_box(top, "veskstorage");
        sim::set_label(sim::object_of(store), "store");
        struct Client {
            const char *cls;
            std::vector<Atom> args;
            const char *varname_before;
            const char *named;  // the name it must end with; "" a unique one
            Box *box = nullptr;
        };
        std::vector<Client> clients = {
            {"famliteral", {atom("lit")}, "", "lit"},
            {"famliteral", {atom("")}, "", ""},
            {"famclient_a", {atom("ours")}, "", "ours"},
            {"famclient_a", {atom("")}, "", ""},
            {"famclient_a", {}, "given", "given"},
            {"famliteral", {atom("x")}, "x[2]", "x[2]"},
        };
        for (Client &c : clients) {
            c.box = sim::new_box(top, c.cls, c.args, c.varname_before);
            ASSERT_NE(c.box, nullptr) << c.cls;
        }
        sim::service_all();

        int announced = 0;
        for (const auto &call : sim::storage_calls())
            announced += call.storage == "store";
        EXPECT_EQ(announced, static_cast<int>(clients.size()));
        for (const Client &c : clients) {
            SCOPED_TRACE(std::string(c.cls) + " " + varname(c.box));
            if (*c.named)
                EXPECT_EQ(varname(c.box), c.named);
            else
                EXPECT_TRUE(is_unique_name(varname(c.box)));
            EXPECT_TRUE(sim::is_attached(sim::object_of(c.box), c.box));
            const sim::Atoms name = sim::attr_get(sim::object_of(c.box), "name");
            ASSERT_EQ(name.size(), 1u);
            EXPECT_EQ(sim::to_string(name[0]), varname(c.box));
        }

        // Renamed through the attribute, and behind the client's back.
        EXPECT_EQ(sim::attr_set(sim::object_of(clients[0].box), "name", {atom("lit2")}), HOST_OK);
        EXPECT_EQ(sim::attr_set(sim::object_of(clients[2].box), "name", {atom("ours2")}), HOST_OK);
        EXPECT_EQ(varname(clients[0].box), "lit2");
        EXPECT_EQ(varname(clients[2].box), "ours2");
        ASSERT_EQ(sim::rename_box(clients[3].box, "moved"), HOST_OK);
        ASSERT_EQ(sim::rename_box(clients[1].box, "shifted"), HOST_OK);
        CommonSymbols *cs = common_symbols_gettable();
        sim::notify_clients(clients[3].box, cs->sym_free, nullptr);
        sim::notify_clients(clients[1].box, cs->sym_free, nullptr);
        sim::service_all();

        for (const Client &c : clients)
            if (std::string(c.cls) == "famliteral")
                if (void *h = helper_of(c.box))
                    sim::set_label(h, "literal-helper-" + varname(c.box));

        // Each box deleted with a check already asked for, so that one is
        // pending while the host frees the box and its client.
        for (const Client &c : clients) {
            sim::notify_clients(c.box, cs->sym_free, nullptr);
            sim::delete_box(c.box);
        }
        sim::service_all();
        EXPECT_EQ(sim::pending_work(), 0);
        EXPECT_EQ(faults_not_literal(box_first), std::vector<std::string>{});
        sim::delete_box(store);
    }
}

// A whole patcher that goes at once: its boxes are freed one by one, with
// the checks of all of them pending at the end.
TEST_F(MixedModulesTest, ASubpatcherOfClientsOfBothModulesGoesAtOnce)
{
    for (const char *order : {"today", "box-first"}) {
        SCOPED_TRACE(order);
        sim::reset();
        ASSERT_TRUE(sim::set_host_choice("delete", order));
        Patcher *top = sim::new_patcher("top");
        Patcher *sub = nullptr;
        Box *holder = sim::new_subpatcher_box(top, "inner", "inner", &sub);
        for (int i = 0; i < 8; ++i)
            sim::new_box(sub, i % 2 ? "famliteral" : "famclient_a", {atom("")});
        sim::service_all();
        for (Box *b = jpatcher_get_firstobject(sub); b; b = jbox_get_nextobject(b))
            if (jbox_get_orvoclass(b) == gensym("famliteral"))
                sim::set_label(helper_of(b), "literal-helper-" + varname(b));
        sim::delete_box(holder);
        sim::service_all();
        EXPECT_EQ(faults_not_literal(std::string(order) == "box-first"), std::vector<std::string>{});
    }
}

}  // namespace
