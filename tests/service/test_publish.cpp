/*
 * Checks how the publishing calls shape their requests to the relay simulator and when they report
 * success. A text post sends one status form. A picture post first uploads the picture by its
 * address, then cites the returned reference in the status. A long post has the simulator render
 * its laid-out text, then cites that rendered picture. Each ServiceTest case fills the post list,
 * sets the window's aid text, calls a publish function on the shared context and compares the
 * recorded targets and bodies with expected strings, then reads back what the simulator stored.
 */
#include <httplib.h>

#include <regex>
#include <thread>

#include "http/encoding.h"
#include "service_fixture.h"
#include "text/long_text.h"

namespace pushdesk::testing {
namespace {

// Expected entries of targets(): the status form, the upload of a picture by address, and the
// render of a long text.
const std::string status_target = "POST /?c=upload&m=upload";
const std::string upload_target = "POST /?c=ajax&m=upload_url_img";
const std::string render_target = "POST /?c=ajax&m=upload_changweibo";

// In every expected body the two texts are joined by one space that stays unescaped, even when
// either text is empty, while &, =, /, : and spaces inside c1, c2 and aid are percent-escaped;
// imgurl and sendtime are always sent, empty here.
TEST_F(ServiceTest, TextPostBodiesAreEncodedWithOneBareSpace) {
    login_as_demo();
    struct Case {
        std::string c1, c2, aid, body;
    } cases[] = {
        {"ab", "cd", "12", "status=ab cd&imgurl=&aid=12&sendtime="},
        {cp936("你好"), "", "", "status=%E4%BD%A0%E5%A5%BD &imgurl=&aid=&sendtime="},
        {"", "", "7", "status= &imgurl=&aid=7&sendtime="},
        {"a b&c=d", "e/f:g", "x y&z",
         "status=a%20b%26c%3Dd e%2Ff%3Ag&imgurl=&aid=x%20y%26z&sendtime="},
    };
    // Exchanges are cleared per case so each comparison sees one request, but the simulator's
    // stored posts accumulate, hence the four checked afterwards.
    for (const auto& c : cases) {
        sim->clear_exchanges();
        // The third field is the picture address, left empty for a text post.
        fill_posts(posts, {{c.c1, c.c2, ""}});
        window.aid_text = c.aid;
        EXPECT_TRUE(publish_text_post(*ctx, 0));
        EXPECT_EQ(targets(), std::vector<std::string>{status_target});
        EXPECT_EQ(bodies(), std::vector<std::string>{c.body});
    }
    // The service decodes what it got back into the texts that were typed.
    const auto published = sim->posts();
    ASSERT_EQ(published.size(), 4u);
    // The CP936 case: its bytes left as UTF-8 percent escapes and the service stored them decoded,
    // with the joining space kept at the end.
    EXPECT_EQ(published[1].status, "你好 ");
    EXPECT_EQ(published[3].status, "a b&c=d e/f:g");
    EXPECT_EQ(published[3].aid, "x y&z");
}

// The upload answer supplies pic/1.png, which the status sent second carries percent-escaped as
// imgurl; the space in the address is sent as %20 but stored decoded.
TEST_F(ServiceTest, PictureUploadThenStatusWithItsReferenceAndTheAidReadLast) {
    login_as_demo();
    fill_posts(posts, {{"ab", "cd", "http://127.0.0.1/a b.png"}});
    window.aid_text = "12";
    // 99 only marks "never read"; on_aid_read replaces it with the exchange count at that moment,
    // and 1 means the upload was done but the status not yet sent.
    std::size_t exchanges_when_aid_read = 99;
    window.on_aid_read = [&] { exchanges_when_aid_read = sim->service_exchanges().size(); };
    EXPECT_TRUE(publish_picture_post(*ctx, 0));
    EXPECT_EQ(targets(), (std::vector<std::string>{upload_target, status_target}));
    EXPECT_EQ(bodies(),
              (std::vector<std::string>{"img_url=http%3A%2F%2F127.0.0.1%2Fa%20b.png",
                                        "status=ab cd&imgurl=pic%2F1.png&aid=12&sendtime="}));
    EXPECT_EQ(exchanges_when_aid_read, 1u) << "the aid is read when the status form is built";
    const auto published = sim->posts();
    ASSERT_EQ(published.size(), 1u);
    ASSERT_TRUE(published[0].picture.has_value());
    EXPECT_EQ(published[0].picture->address, "http://127.0.0.1/a b.png");
}

// c1 is 100 CP936 characters and c2 100 ASCII ones; their join is laid out and rendered, and the
// picture address in the third field must never leave the client.
TEST_F(ServiceTest, LongPostRendersTheJoinedLaidOutTextAndNeverSendsTheAddress) {
    login_as_demo();
    const std::string c1 = repeat(cp936("长"), 100);
    const std::string c2 = repeat("ab", 50);
    fill_posts(posts, {{c1, c2, "http://127.0.0.1/never.png"}});
    window.aid_text = "9";
    // Published twice so the two status forms can be compared: each render gets its own picture
    // number, checked by regex group 2 differing.
    EXPECT_TRUE(publish_long_post(*ctx, 0));
    EXPECT_TRUE(publish_long_post(*ctx, 0));
    const auto ex = sim->service_exchanges();
    ASSERT_EQ(targets(), (std::vector<std::string>{render_target, status_target, render_target,
                                                   status_target}));
    // The same layout is computed here; the render body carries it UTF-8 percent-encoded with
    // empty title and author.
    const std::string laid_out = layout_long_text(c1 + c2, 40, false, false, 4);
    EXPECT_EQ(ex[0].body, "content=" + url_encode_utf8(laid_out) + "&title=&author=");
    // Group 1 is six digits after a fixed escaped prefix, group 2 the rendered picture's number.
    const std::regex status_form(
        "status=%E8%BF%99%E6%98%AF%E4%B8%80%E4%B8%AA%E9%95%BF%E5%BE%AE%E5%8D%9A([0-9]{6})"
        "&imgurl=pic%2F([0-9]+)\\.png&aid=9&sendtime=");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(ex[1].body, first, status_form)) << ex[1].body;
    ASSERT_TRUE(std::regex_match(ex[3].body, second, status_form)) << ex[3].body;
    EXPECT_NE(first[2], second[2]);
    // "never" occurs only in the unused picture address, so no body may contain it.
    for (const auto& e : ex) EXPECT_EQ(e.body.find("never"), std::string::npos);
    // The drawing of the tail lets the window run.
    EXPECT_GE(clock.passes, 6);
    const auto published = sim->posts();
    ASSERT_EQ(published.size(), 2u);
    ASSERT_TRUE(published[0].picture.has_value());
    EXPECT_EQ(published[0].picture->kind, relaysim::Picture::Kind::rendered);
    // The simulator stores the rendered text as UTF-8, so it must equal the ANSI layout converted,
    // with nothing lost.
    EXPECT_EQ(published[0].picture->text, ansi_to_utf8(laid_out));
}

// For both failure modes each publish stops after its first request, the upload or the render, so
// no status is sent and nothing is stored.
TEST_F(ServiceTest, NoPictureReferenceMeansNoStatusAtAll) {
    login_as_demo();
    fill_posts(posts, {{"ab", "cd", "http://127.0.0.1/a.png"}, {repeat("x", 300), "", ""}});
    for (auto failure : {relaysim::UploadFailure::error, relaysim::UploadFailure::no_markers}) {
        sim->set_upload_failure(failure);
        sim->clear_exchanges();
        EXPECT_FALSE(publish_picture_post(*ctx, 0));
        EXPECT_FALSE(publish_long_post(*ctx, 1));
        EXPECT_EQ(targets(), (std::vector<std::string>{upload_target, render_target}));
    }
    EXPECT_TRUE(sim->posts().empty());
}

// Fails without a sign-in, on a 500 and on a dropped connection; after every switch is reset one
// publish succeeds, and the single stored post shows the failures stored nothing.
TEST_F(ServiceTest, StatusCountsAsPublishedOnlyOnA2xxAnswer) {
    fill_posts(posts, {{"ab", "cd", ""}});
    EXPECT_FALSE(publish_text_post(*ctx, 0)) << "403 without a sign-in";
    login_as_demo();
    sim->set_status_fails(true);
    EXPECT_FALSE(publish_text_post(*ctx, 0)) << "500";
    sim->set_status_fails(false);
    sim->set_drop_connections(true);
    EXPECT_FALSE(publish_text_post(*ctx, 0)) << "no answer at all";
    sim->set_drop_connections(false);
    EXPECT_TRUE(publish_text_post(*ctx, 0));
    EXPECT_EQ(sim->posts().size(), 1u);
}

// The upload counter is shared, so the render after one upload yields pic/2.png; with no_markers
// nothing is found and the result is empty.
TEST_F(ServiceTest, PictureReferenceIsCutBetweenTheMarkers) {
    login_as_demo();
    // The simulator's answer carries the reference; a status with it goes out encoded.
    EXPECT_EQ(upload_picture_by_address(*ctx, "http://127.0.0.1/p.png"), "pic/1.png");
    EXPECT_EQ(render_long_post(*ctx, "x"), "pic/2.png");
    sim->set_upload_failure(relaysim::UploadFailure::no_markers);
    EXPECT_EQ(upload_picture_by_address(*ctx, "http://127.0.0.1/p.png"), "");
}

}  // namespace
}  // namespace pushdesk::testing

namespace pushdesk::testing {
namespace {

// A separate httplib server is used so the 2xx answer can carry a 6000-byte header;
// publish_text_post must still return true.
TEST(PublishStatus, A2xxAnswerCountsWhateverTheSizeOfItsHeaderBlock) {
    set_cookie_store_path(std::filesystem::path());
    httplib::Server server;
    server.Post("/", [](const httplib::Request&, httplib::Response& r) {
        // Longer than the 5,000 bytes the raw header text can hold.
        r.set_header("X-Fill", std::string(6000, 'f'));
        r.set_content("{}", "application/json");
    });
    // bind_to_any_port picks a free port and returns it, or a non-positive value on failure; the
    // server then listens on its own thread until stop and join.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    FakeClock clock;
    FakeWaiter waiter{clock};
    FakeWindow window;
    PostList posts;
    fill_posts(posts, {{"ab", "cd", ""}});
    ServiceContext ctx{"127.0.0.1:" + std::to_string(port), window, posts, clock, waiter};
    EXPECT_TRUE(publish_text_post(ctx, 0));
    server.stop();
    serving.join();
}

}  // namespace
}  // namespace pushdesk::testing
