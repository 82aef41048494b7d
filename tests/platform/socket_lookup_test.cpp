// Name lookups that keep their caller's deadline. A slow name server is played
// by the lookup fault hook, so nothing here leaves the machine; every wait is
// bounded.
#include "platform/errors.h"
#include "platform/socket.h"

#include "support/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using support::Clock;
using support::msSince;

// Sets the resolver's delay for one test and, on the way out, clears it and waits
// (at most 10 s) for every lookup given up on to finish and free what it found,
// so the leak checker sees the end of each one.
class SlowResolver {
 public:
  explicit SlowResolver(DWORD delayMs) { Platform_SocketLookupFault(delayMs); }
  ~SlowResolver() {
    Platform_SocketLookupFault(0);
    EXPECT_TRUE(drained());
  }
  static bool drained() {
    auto t = Clock::now();
    while (Platform_SocketLookupsAbandoned() > 0 && msSince(t) < 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Platform_SocketLookupsAbandoned() == 0;
  }
};

uint32_t firstIpv4(const ADDRINFOA* list) {
  for (; list; list = list->ai_next)
    if (list->ai_family == AF_INET && list->ai_addr) return ((const SOCKADDR_IN*)list->ai_addr)->sin_addr.s_addr;
  return 0;
}

TEST(SocketLookup, NumericAddressesSkipTheResolver) {
  SlowResolver slow(5000);
  struct Case {
    const char* node;
    int family;
  } cases[] = {{"127.0.0.1", AF_INET}, {"127.1", AF_INET}, {"127.4.5.6", AF_INET}, {"::1", AF_INET6}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.node);
    ADDRINFOA* found = nullptr;
    auto t = Clock::now();
    ASSERT_EQ(GetAddrInfoWithin(k.node, nullptr, nullptr, 300, &found), 0);
    EXPECT_LT(msSince(t), 200);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ai_family, k.family);
    EXPECT_EQ(found->ai_flags, 0);  // the numeric probe does not show through
    freeaddrinfo(found);
  }
  EXPECT_EQ(Platform_SocketLookupsAbandoned(), 0);
}

TEST(SocketLookup, NamesResolveAsTheBlockingLookupDoes) {
  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  ADDRINFOA* found = nullptr;
  auto t = Clock::now();
  ASSERT_EQ(GetAddrInfoWithin("localhost", "80", &hints, 5000, &found), 0);
  EXPECT_LT(msSince(t), 2000);
  EXPECT_EQ(firstIpv4(found), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(((const SOCKADDR_IN*)found->ai_addr)->sin_port, htons(80));
  EXPECT_EQ(found->ai_flags, AI_CANONNAME);
  EXPECT_NE(found->ai_canonname, nullptr);
  freeaddrinfo(found);

  // Failures carry the same numbers as the blocking form, in the result and
  // in the thread's last error.
  ADDRINFOA* blocking = nullptr;
  int expected = getaddrinfo("host..invalid", nullptr, nullptr, &blocking);
  ASSERT_NE(expected, 0);
  found = nullptr;
  WSASetLastError(0);
  EXPECT_EQ(GetAddrInfoWithin("host..invalid", nullptr, nullptr, 5000, &found), expected);
  EXPECT_EQ(WSAGetLastError(), expected);
  EXPECT_EQ(found, nullptr);

  // A caller that asks for numeric addresses only gets no lookup at all.
  hints.ai_flags = AI_NUMERICHOST;
  EXPECT_NE(GetAddrInfoWithin("localhost", nullptr, &hints, 5000, &found), 0);
  EXPECT_EQ(found, nullptr);
  expected = getaddrinfo(nullptr, nullptr, nullptr, &blocking);
  EXPECT_EQ(GetAddrInfoWithin(nullptr, nullptr, nullptr, 5000, &found), expected);
  EXPECT_EQ(found, nullptr);
  hints.ai_flags = AI_PASSIVE;
  ASSERT_EQ(GetAddrInfoWithin(nullptr, "21", &hints, 5000, &found), 0);
  EXPECT_EQ(firstIpv4(found), htonl(INADDR_ANY));
  freeaddrinfo(found);
  found = nullptr;
  EXPECT_EQ(GetAddrInfoWithin("localhost", nullptr, nullptr, 5000, nullptr), WSAEFAULT);
}

TEST(SocketLookup, HungLookupEndsAtTheDeadlineAndFreesItselfLater) {
  SlowResolver slow(1500);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ADDRINFOA* found = nullptr;
    WSASetLastError(0);
    auto t = Clock::now();
    EXPECT_EQ(GetAddrInfoWithin("localhost", nullptr, nullptr, 300, &found), WSAETIMEDOUT);
    long took = msSince(t);
    EXPECT_GE(took, 280);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(found, nullptr);
  }
  EXPECT_GE(Platform_SocketLookupsAbandoned(), 1);
  // The helpers finish on their own; their results are freed, not handed to anyone.
  EXPECT_TRUE(SlowResolver::drained());
}

// A caller that keeps retrying against a name server that never answers does
// not pile up helpers without end; numeric addresses still work meanwhile.
TEST(SocketLookup, HelpersGivenUpOnAreBounded) {
  SlowResolver slow(1500);
  int abandoned = 0;
  int refused = 0;
  auto t = Clock::now();
  for (int i = 0; i < 40 && msSince(t) < 1000; ++i) {
    ADDRINFOA* found = nullptr;
    int code = GetAddrInfoWithin("localhost", nullptr, nullptr, 1, &found);
    EXPECT_EQ(found, nullptr);
    if (code == WSAETIMEDOUT) ++abandoned;
    else if (code == WSATRY_AGAIN) ++refused;
    else ADD_FAILURE() << code;
  }
  EXPECT_EQ(abandoned, 32);
  EXPECT_EQ(refused, 8);
  ADDRINFOA* found = nullptr;
  ASSERT_EQ(GetAddrInfoWithin("127.0.0.1", nullptr, nullptr, 1, &found), 0);
  freeaddrinfo(found);
}

TEST(SocketLookup, LookupWithinItsTimeHandsOverTheResult) {
  SlowResolver slow(200);
  // Several callers at once, each with its own lookup.
  std::vector<std::thread> callers;
  std::vector<int> codes(4, -1);
  std::vector<uint32_t> addresses(4, 0);
  for (size_t i = 0; i < codes.size(); ++i)
    callers.emplace_back([&, i] {
      ADDRINFOA* found = nullptr;
      codes[i] = GetAddrInfoWithin("localhost", nullptr, nullptr, 5000, &found);
      addresses[i] = firstIpv4(found);
      freeaddrinfo(found);
    });
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i], 0) << i;
    EXPECT_EQ(addresses[i], htonl(INADDR_LOOPBACK)) << i;
  }
  EXPECT_EQ(Platform_SocketLookupsAbandoned(), 0);
}

// gethostbyname has no time-out of its own: a name server that never answers
// holds it for its fixed ceiling of 10 s and no longer, and the failure reads
// as the resolver's own "try again". Numeric addresses are answered at once
// meanwhile, and a name the resolver answers in time comes back as before.
TEST(SocketLookup, HostByNameEndsAtItsCeiling) {
  {
    SlowResolver slow(11000);
    auto t = Clock::now();
    HOSTENT* h = gethostbyname("127.0.0.1");
    EXPECT_LT(msSince(t), 200);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    EXPECT_EQ(((IN_ADDR*)h->h_addr_list[0])->s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(h->h_addr_list[1], nullptr);

    WSASetLastError(0);
    t = Clock::now();
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    long took = msSince(t);
    EXPECT_GE(took, 9900);
    EXPECT_LT(took, 11000);
    EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
  }
  SlowResolver quick(100);
  HOSTENT* h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  EXPECT_STRNE(h->h_name, "");
  ASSERT_NE(h->h_addr_list[0], nullptr);
  EXPECT_EQ(((IN_ADDR*)h->h_addr_list[0])->s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(h->h_aliases[0], nullptr);
}

}  // namespace
