#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "engine/http/given_cookies.h"
#include "engine/http/room.h"
#include "engine/worker/message_pump.h"
#include "engine/worker/visitor_thread.h"
#include "support/loopback_server.h"
#include "support/ports.h"

namespace pixreel {
namespace {

using test::HttpOk;
using test::LoopbackServer;
using test::Script;
using ::testing::HasSubstr;
using ::testing::Not;

// The pump and the terminate request are set through free functions and outlive a test, so both
// are put into a known state before each test and cleared after it.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearTerminateRequest();
    SetMessagePump([this] {
      pumps_.fetch_add(1);
      return false;
    });
  }
  void TearDown() override {
    // The pump holds this fixture's address and has to go before the fixture does; a later wait
    // would otherwise count into a destroyed object.
    SetMessagePump(nullptr);
    ClearTerminateRequest();
  }
  std::atomic<int> pumps_{0};
  LoopbackServer server_;
};

TEST_F(WorkerTest, GetRightAfterConstructionRunsAndResultsAreTheFetchs) {
  server_.Play(Script().Send(HttpOk("first body", {"Content-Type: image/gif"})));
  TVisitorThread worker;
  std::vector<std::u16string> done;
  worker.OnDone = [&](TVisitorThread* sender, const std::u16string& text) {
    EXPECT_EQ(sender, &worker);
    done.push_back(text);
  };
  worker.Get(server_.Url("/1.gif"));
  worker.WaitUntilIdle();
  EXPECT_TRUE(worker.Idle());
  EXPECT_EQ(worker.FVisitor->FBody->ToString(), "first body");
  EXPECT_EQ(worker.FVisitor->FContentType, "image/gif");
  // "first body" is 10 bytes long, so the length from the response head and the body agree.
  EXPECT_EQ(worker.FVisitor->FContentLength, 10);
  // The whole list is compared, so a second OnDone for the same command would fail here.
  EXPECT_EQ(done, std::vector<std::u16string>{u"first body"});
}

TEST_F(WorkerTest, WaitOnAnIdleWorkerReturnsAtOnceWithoutPumping) {
  TVisitorThread worker;
  worker.WaitUntilIdle();
  EXPECT_EQ(pumps_.load(), 0);
}

TEST_F(WorkerTest, GetWhileRunningIsIgnoredAndTheWaitKeepsPumping) {
  // The 600 ms pause keeps the first command running while the second Get arrives. FUrl still
  // naming the first URL and a single connection show that the second was neither put in its place
  // nor queued behind it.
  server_.Play(Script().Pause(600).Send(HttpOk("slow")));
  TVisitorThread worker;
  const std::string first = server_.Url("/slow");
  worker.Get(first);
  worker.Get(server_.Url("/second"));
  EXPECT_EQ(worker.FUrl, first);
  worker.WaitUntilIdle();
  EXPECT_GE(pumps_.load(), 2);  // 600 ms of waiting in slices of at most 100 ms
  EXPECT_EQ(worker.FVisitor->FBody->ToString(), "slow");
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

// A command queued behind the running one follows it without the owner:
// each Finish reads its own fetch, each Done is set; one command waits at
// most, and Unqueue takes back only the one it names, before it starts.
TEST_F(WorkerTest, QueuedCommandFollowsTheRunningOneOnItsOwn) {
  server_.Play(Script().Pause(300).Send(HttpOk("first")));
  server_.Play(Script().Send(HttpOk("second")));
  TVisitorThread worker;
  std::string bodies[3];
  std::atomic<bool> done[3] = {false, false, false};
  auto command = [&](const std::string& path, int i) {
    return TVisitorThread::TCommand{server_.Url(path), nullptr,
                                    [&bodies, i](TVisitor& v) { bodies[i] = v.FBody->ToString(); }, &done[i]};
  };
  worker.Get(command("/1", 0));
  EXPECT_TRUE(worker.Queue(command("/2", 1)));
  EXPECT_FALSE(worker.Queue(command("/3", 2)));
  EXPECT_FALSE(worker.Unqueue(&done[2]));
  EXPECT_TRUE(worker.HasQueued());
  worker.WaitUntilIdle();
  EXPECT_TRUE(done[0].load() && done[1].load());
  EXPECT_FALSE(done[2].load());
  EXPECT_EQ(bodies[0], "first");
  EXPECT_EQ(bodies[1], "second");
  EXPECT_EQ(server_.ConnectionCount(), 2u);

  // Taken back before it starts: never fetched.
  server_.Play(Script().Pause(300).Send(HttpOk("slow")));
  done[0] = false;
  worker.Get(command("/4", 0));
  EXPECT_TRUE(worker.Queue(command("/5", 2)));
  EXPECT_TRUE(worker.Unqueue(&done[2]));
  EXPECT_FALSE(worker.HasQueued());
  worker.WaitUntilIdle();
  EXPECT_TRUE(done[0].load());
  EXPECT_FALSE(done[2].load());
  EXPECT_EQ(server_.ConnectionCount(), 3u);

  // On an idle worker it starts at once, as Get.
  server_.Play(Script().Send(HttpOk("at once")));
  EXPECT_TRUE(worker.Queue(command("/6", 2)));
  worker.WaitUntilIdle();
  EXPECT_TRUE(done[2].load());
  EXPECT_EQ(bodies[2], "at once");
}

// With a deeper queue the commands follow in their order, up to the depth;
// Unqueue with a Done takes back that one alone, without one every one.
TEST_F(WorkerTest, DeeperQueueRunsItsCommandsInOrder) {
  server_.Play(Script().Pause(300).Send(HttpOk("first")));
  server_.Play(Script().Send(HttpOk("second")));
  server_.Play(Script().Send(HttpOk("fourth")));
  TVisitorThread worker;
  worker.FQueueDepth = 3;
  std::vector<std::string> bodies;
  std::atomic<bool> done[5] = {false, false, false, false, false};
  auto command = [&](const std::string& path, int i) {
    return TVisitorThread::TCommand{server_.Url(path), nullptr,
                                    [&bodies](TVisitor& v) { bodies.push_back(v.FBody->ToString()); },
                                    &done[i]};
  };
  worker.Get(command("/1", 0));
  EXPECT_TRUE(worker.Queue(command("/2", 1)));
  EXPECT_TRUE(worker.Queue(command("/3", 2)));
  EXPECT_TRUE(worker.Queue(command("/4", 3)));
  EXPECT_FALSE(worker.Queue(command("/5", 4)));
  EXPECT_EQ(worker.Queued(), 3u);
  EXPECT_TRUE(worker.Unqueue(&done[2]));
  EXPECT_EQ(worker.Queued(), 2u);
  worker.WaitUntilIdle();
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "fourth"}));
  EXPECT_TRUE(done[0].load() && done[1].load() && done[3].load());
  EXPECT_FALSE(done[2].load() || done[4].load());
  EXPECT_EQ(server_.ConnectionCount(), 3u);

  server_.Play(Script().Pause(300).Send(HttpOk("slow")));
  worker.Get(command("/6", 0));
  EXPECT_TRUE(worker.Queue(command("/7", 1)));
  EXPECT_TRUE(worker.Queue(command("/8", 2)));
  EXPECT_TRUE(worker.Unqueue());
  EXPECT_FALSE(worker.HasQueued());
  worker.WaitUntilIdle();
  EXPECT_EQ(server_.ConnectionCount(), 4u);
}

TEST_F(WorkerTest, DoneOncePerCommandAlsoWhenRefusedAndAThrowingHandlerIsHarmless) {
  TVisitorThread worker;
  int done = 0;
  // The handler throws at both commands. That the second command runs to its end shows that the
  // first exception did not take the worker's thread with it.
  worker.OnDone = [&](TVisitorThread*, const std::u16string&) {
    ++done;
    throw std::runtime_error("handler failed");
  };
  worker.Get(test::RefusingUrl("/refused"));
  worker.WaitUntilIdle();
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(worker.FVisitor->FHasError);

  server_.Play(Script().Send(HttpOk("next")));
  worker.Get(server_.Url("/next"));
  worker.WaitUntilIdle();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(worker.FVisitor->FBody->ToString(), "next");
  // The error of the refused command must not stick: the next fetch starts with a clean flag.
  EXPECT_FALSE(worker.FVisitor->FHasError);
}

TEST_F(WorkerTest, AnExceptionEscapingTheVisitorStillEndsTheCommand) {
  TVisitorThread worker;
  int done = 0;
  worker.OnDone = [&](TVisitorThread*, const std::u16string&) { ++done; };
  // This hook is called from inside the fetch, so the exception passes through the visitor's own
  // code. The command must still report done and leave FBusy false, or the Get below would be
  // ignored as one given to a running worker.
  worker.FVisitor->OnHeaders = [](TVisitor*, bool&) { throw std::runtime_error("hook failed"); };
  server_.Play(Script().Send(HttpOk("x")));
  worker.Get(server_.Url("/throws"));
  worker.WaitUntilIdle();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(worker.FVisitor->FBusy);

  // Taken off while the worker is idle, so no fetch is reading the hook at that moment.
  worker.FVisitor->OnHeaders = nullptr;
  server_.Play(Script().Send(HttpOk("served")));
  worker.Get(server_.Url("/after"));
  worker.WaitUntilIdle();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(worker.FVisitor->FBody->ToString(), "served");
}

TEST_F(WorkerTest, RelaysLogLinesAndTheRequestHead) {
  TVisitorThread worker;
  std::vector<std::u16string> logs, requests;
  worker.OnLog = [&](TVisitorThread* s, const std::u16string& t) {
    EXPECT_EQ(s, &worker);
    logs.push_back(t);
  };
  worker.OnRequest = [&](TVisitorThread*, const std::u16string& t) { requests.push_back(t); };
  server_.Play(Script().Send(HttpOk("x")));
  worker.Get(server_.Url("/logged"));
  worker.WaitUntilIdle();
  // ASSERT and not EXPECT, because the next line indexes the first element.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(WideToUtf8(requests[0]), server_.Requests()[0]);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), u"\r\n[Info] OK. Error=False\r\n");
}

// OnLog is read per command: set after a command without it, the next one
// is logged whole; cleared, nothing more comes.
TEST_F(WorkerTest, LogFollowsOnLogFromCommandToCommand) {
  TVisitorThread worker;
  std::vector<std::string> logs;
  server_.SetDefault(Script().Send(HttpOk("x")));
  auto command = [&](const std::string& path) {
    worker.Get(server_.Url(path));
    worker.WaitUntilIdle();
    EXPECT_FALSE(worker.FVisitor->FHasError) << path;
  };
  command("/quiet");
  worker.OnLog = [&](TVisitorThread*, const std::u16string& t) { logs.push_back(WideToUtf8(t)); };
  command("/logged");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(), "RemoteHost: 127.0.0.1");
  EXPECT_TRUE(std::find(logs.begin(), logs.end(), "Path: /logged") != logs.end());
  // The request head is one log entry, byte for byte what the server received.
  EXPECT_TRUE(std::find(logs.begin(), logs.end(), server_.Requests().back()) != logs.end());
  EXPECT_EQ(logs.back(), "\r\n[Info] OK. Error=False\r\n");
  const size_t lines = logs.size();
  worker.OnLog = nullptr;
  command("/quiet-again");
  EXPECT_EQ(logs.size(), lines);
}

TEST_F(WorkerTest, QuitNotedDuringTheWaitDoesNotEndIt) {
  // Replaces the counting pump of the fixture; TearDown removes this one and clears the request it
  // notes.
  SetMessagePump([] {
    NoteTerminateRequest();
    return false;
  });
  // With waiting slices of at most 100 ms, a 300 ms pause makes sure the pump runs, and so notes
  // the request, before the answer comes.
  server_.Play(Script().Pause(300).Send(HttpOk("after quit")));
  TVisitorThread worker;
  worker.Get(server_.Url("/q"));
  worker.WaitUntilIdle();
  EXPECT_TRUE(TerminateRequested());
  EXPECT_TRUE(worker.Idle());
  EXPECT_EQ(worker.FVisitor->FBody->ToString(), "after quit");
}

TEST_F(WorkerTest, DestroyingAnIdleWorkerRunsNoCommand) {
  int done = 0;
  {
    TVisitorThread worker;
    worker.OnDone = [&](TVisitorThread*, const std::u16string&) { ++done; };
  }
  EXPECT_EQ(done, 0);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(WorkerTest, DestroyingMidCommandWaitsForTheCommandAndItsDone) {
  server_.Play(Script().Pause(300).Send(HttpOk("finished")));
  // Both variables are declared outside the block because the worker's destructor still lets
  // OnDone run and write to them.
  std::atomic<int> done{0};
  std::u16string text;
  {
    TVisitorThread worker;
    worker.OnDone = [&](TVisitorThread*, const std::u16string& t) {
      text = t;
      done.fetch_add(1);
    };
    worker.Get(server_.Url("/mid"));
    // Once the server has the request, the command is under way and its answer is held back by the
    // pause. Without this wait the destructor might meet a command that has not begun, which is
    // another case.
    ASSERT_TRUE(server_.WaitForRequests(1, 10000));
  }
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(text, u"finished");
}

TEST_F(WorkerTest, DestroyingRightAfterGetDoesNotHang) {
  // The server closes at once, so the fetch has nothing to wait for: the
  // destructor returns in well under the bound, which only keeps a hang
  // from lasting until the suite's own time-out.
  server_.Play(Script().Close());
  // The worker lives on a thread of its own so that a hang can be noticed from outside. The URL is
  // captured by value: if that thread has to be detached, it must not reach back into the fixture.
  std::packaged_task<void()> get_and_destroy([url = server_.Url("/gone")] {
    TVisitorThread worker;
    worker.Get(url);
  });
  // The future is taken before the task is moved into the thread, since a moved-from task has no
  // shared state left.
  std::future<void> destroyed = get_and_destroy.get_future();
  std::thread owner(std::move(get_and_destroy));
  const bool finished = destroyed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(finished) << "the worker was not destroyed within 60 s";
  if (finished) {
    owner.join();
    // get() passes on an exception thrown inside the task, which join() alone would not show.
    destroyed.get();
  } else {
    owner.detach();  // cannot be joined; the failure is reported instead
  }
}

TEST_F(WorkerTest, WorkersSharingAJarSendWhatTheOthersWereSet) {
  auto jar = std::make_shared<TRoom>();
  TVisitorThread b;
  b.FVisitor->FCookieJar = jar;
  auto fetch = [&](TVisitorThread& worker, const std::string& path) {
    worker.Get(server_.Url(path));
    worker.WaitUntilIdle();
    // A failed ASSERT leaves just this lambda; the test itself goes on.
    ASSERT_FALSE(worker.FVisitor->FHasError) << path;
  };
  {
    TVisitorThread a;
    a.FVisitor->FCookieJar = jar;
    server_.Play(Script().Send(HttpOk("a", {"Set-Cookie: sid=1; Path=/"})));
    fetch(a, "/login");
    // By now b has sent the sid=1 that a was given. This answer adds theme and replaces the value
    // of sid, which keeps its place: a's next request reads "sid=2;theme=dark".
    server_.Play(Script().Send(HttpOk("b", {"Set-Cookie: theme=dark", "Set-Cookie: sid=2"})));
    fetch(b, "/page");
    server_.Play(Script().Send(HttpOk("c")));
    fetch(a, "/again");
  }
  // The jar outlives the worker that goes first.
  server_.Play(Script().Send(HttpOk("d")));
  fetch(b, "/last");
  const std::vector<std::string> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_THAT(requests[0], Not(HasSubstr("Cookie:")));
  EXPECT_THAT(requests[1], HasSubstr("\r\nCookie: sid=1\r\n"));
  EXPECT_THAT(requests[2], HasSubstr("\r\nCookie: sid=2;theme=dark\r\n"));
  EXPECT_THAT(requests[3], HasSubstr("\r\nCookie: sid=2;theme=dark\r\n"));
}

// Visitors on several threads store into and read one jar at once; under
// ThreadSanitizer an unguarded use of it is a reported race.
TEST(SharedCookieJar, ConcurrentStoresAndLookUpsKeepEachVisitorsCookies) {
  constexpr int kThreads = 4, kRounds = 300, kHosts = 3;
  auto jar = std::make_shared<TRoom>();
  TGivenCookie given;
  given.Name = "g";
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TVisitor v;
      v.FCookieJar = jar;
      const std::string name = "t" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        v.FHost = "h" + std::to_string(i % kHosts);
        const std::string cookie = name + "=" + std::to_string(i);
        v.FHeaders->Clear();
        v.FHeaders->Add("Set-Cookie: " + cookie);
        v.ParseHeaders();
        TGivenCookie mine = given;
        mine.Value = std::to_string(i);
        StoreGivenCookies(*jar, v.FHost, false, {mine});
        // Nobody else sets this name: the newest value is what goes out.
        if (v.BuildRequest().find(cookie) == std::string::npos) ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  for (int h = 0; h < kHosts; ++h) {
    const TStringList* list = jar->HostCookies("h" + std::to_string(h));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), static_cast<size_t>(kThreads) + 1) << h;  // t0..t3 and g
  }
  EXPECT_EQ(jar->FHosts.Count(), static_cast<size_t>(kHosts));
}

TEST(WakeSignal, RemembersOneWakeUpGivenBeforeTheWait) {
  TWakeSignal s;
  s.Set();
  s.Set();
  EXPECT_TRUE(s.Pending());
  s.Wait();                   // returns at once: the wake-up was kept
  EXPECT_FALSE(s.Pending());  // two sets gave one wake-up
  // Set may come before or during the wait, and either way the wait has to end.
  std::thread t([&] { s.Set(); });
  s.Wait();
  t.join();
}

TEST(WakeSignal, WaitForTellsWhetherAWakeUpCame) {
  TWakeSignal s;
  EXPECT_FALSE(s.WaitFor(std::chrono::milliseconds(20)));
  // A wait of zero length is a poll: it reports and takes a kept wake-up without sleeping.
  EXPECT_FALSE(s.WaitFor(std::chrono::steady_clock::duration::zero()));
  s.Set();
  EXPECT_TRUE(s.WaitFor(std::chrono::steady_clock::duration::zero()));
  EXPECT_FALSE(s.Pending());
  // A waiter whose time ran out still gets the next Set.
  std::thread t([&] { s.Set(); });
  EXPECT_TRUE(s.WaitFor(std::chrono::seconds(30)));
  t.join();
}

// Two threads hand a turn back and forth, each on its own signal, as the
// run and a worker do: no wake-up is lost, whether the other side already
// sleeps or has not got there yet.
TEST(WakeSignal, NoWakeUpIsLostInAHandOverBackAndForth) {
  constexpr int kRounds = 20000;
  TWakeSignal to_worker;
  TWakeSignal to_run;
  // A plain int is enough: the two signals put the accesses of both threads in order.
  int turns = 0;  // written by each side in its turn only
  int lost = 0;
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!to_worker.WaitFor(std::chrono::seconds(30))) {
        ++lost;
        break;
      }
      ++turns;
      to_run.Set();
    }
  });
  for (int i = 0; i < kRounds && lost == 0; ++i) {
    to_worker.Set();
    if (!to_run.WaitFor(std::chrono::seconds(30))) ++lost;
  }
  worker.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(turns, kRounds);
}

// Many setters, one waiter, as the workers and the run's any-idle signal:
// every Set is seen by a wait that follows it.
TEST(WakeSignal, SetsFromManyThreadsEachWakeTheWaiter) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  TWakeSignal done;
  std::vector<TWakeSignal> go(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> ended{0};
  std::atomic<bool> stop{false};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!go[static_cast<size_t>(t)].WaitFor(std::chrono::seconds(30)) || stop.load()) return;
        ended.fetch_add(1);
        done.Set();
      }
    });
  int seen = 0;
  bool stuck = false;
  for (int i = 0; i < kRounds && !stuck; ++i) {
    const int target = (i + 1) * kThreads;
    for (TWakeSignal& g : go) g.Set();
    while (ended.load() < target)
      if (!done.WaitFor(std::chrono::seconds(30))) {
        stuck = true;
        break;
      }
    seen = ended.load();
  }
  if (stuck) {
    stop.store(true);
    for (TWakeSignal& g : go) g.Set();
  }
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(stuck);
  EXPECT_EQ(seen, kThreads * kRounds);
}

}  // namespace
}  // namespace pixreel
