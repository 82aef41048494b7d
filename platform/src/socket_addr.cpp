// Name resolution and address text of the Winsock-shaped layer.
#include "socket_ws.h"

#include "platform/ascii.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::ws;

namespace {

int resolveError(sock::Resolve r) {
  switch (r) {
    case sock::Resolve::Ok: return 0;
    case sock::Resolve::NoName: return WSAHOST_NOT_FOUND;
    case sock::Resolve::Again: return WSATRY_AGAIN;
    case sock::Resolve::Fail: return WSANO_RECOVERY;
    case sock::Resolve::NoData: return WSANO_DATA;
    case sock::Resolve::Family: return WSAEAFNOSUPPORT;
    case sock::Resolve::Memory: return ERROR_NOT_ENOUGH_MEMORY;
    case sock::Resolve::Service: return WSATYPE_NOT_FOUND;
    case sock::Resolve::SockType: return WSAESOCKTNOSUPPORT;
    case sock::Resolve::BadFlags: return WSAEINVAL;
    case sock::Resolve::System: return Platform_ErrnoToWinsock(errno);
  }
  return WSANO_RECOVERY;
}

// One part of a dotted address: decimal, octal after a leading 0, hexadecimal
// after 0x; at most `max`.
bool parsePart(const char*& p, uint32_t max, uint32_t* out) {
  uint32_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    if (platform::ascii::hexValue(*p) < 0) return false;
  } else if (p[0] == '0') {
    base = 8;
  } else if (*p < '0' || *p > '9') {
    return false;
  }
  uint64_t v = 0;
  for (;; ++p) {
    int d = platform::ascii::hexValue(*p);
    if (d < 0) break;
    if ((uint32_t)d >= base) return false;
    v = v * base + (uint64_t)d;
    if (v > max) return false;
  }
  *out = (uint32_t)v;
  return true;
}

// Dotted IPv4 in 1 to 4 parts (the last part fills the remaining bytes); stops
// at the first character after the address. Network order.
bool parseIpv4(const char*& p, uint32_t* netOrder) {
  uint32_t parts[4];
  int n = 0;
  for (;;) {
    uint32_t limit = 0xFFFFFFFFu;
    if (!parsePart(p, limit, &parts[n])) return false;
    ++n;
    if (*p != '.' || n == 4) break;
    ++p;
  }
  uint32_t host = 0;
  for (int i = 0; i < n - 1; ++i) {
    if (parts[i] > 0xFF) return false;
    host |= parts[i] << (24 - 8 * i);
  }
  uint32_t lastMax = n == 1 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * (n - 1)));
  if (parts[n - 1] > lastMax) return false;
  host |= parts[n - 1];
  *netOrder = htonl(host);
  return true;
}

struct HostStore {
  HOSTENT entry{};
  std::string name;
  std::vector<IN_ADDR> addrs;
  std::vector<char*> list;
  char* aliases[1] = {nullptr};
};

thread_local HostStore t_host;

// The longest gethostbyname waits for the system's resolver. The call has no
// time-out of its own, and a name server that never answers would otherwise
// hold the caller for as long as the resolver retries; this is the library's
// default connect time-out, which a working name server never comes near.
constexpr DWORD kHostLookupMs = 10000;
thread_local char t_ntoa[16];

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result) {
  if (!result) {
    fail(WSAEFAULT);
    return WSAEFAULT;
  }
  *result = nullptr;
  sock::ResolveHints h;
  if (hints) {
    h.family = familyFromWs(hints->ai_family);
    h.socktype = hints->ai_socktype;
    h.protocol = hints->ai_protocol;
    if (hints->ai_flags & AI_PASSIVE) h.flags |= sock::kAiPassive;
    if (hints->ai_flags & AI_CANONNAME) h.flags |= sock::kAiCanonName;
    if (hints->ai_flags & AI_NUMERICHOST) h.flags |= sock::kAiNumericHost;
  }
  std::vector<sock::Resolved> found;
  int code = resolveError(sock::resolve(node, service, hints ? &h : nullptr, &found));
  if (code) {
    fail(code);
    return code;
  }
  // One block per entry: the entry, its address, then its canonical name.
  ADDRINFOA* head = nullptr;
  ADDRINFOA** tail = &head;
  for (const auto& r : found) {
    int af = familyToWs(r.family);
    if (af == AF_UNSPEC) continue;
    size_t addrSize = af == AF_INET6 ? sizeof(SOCKADDR_IN6) : sizeof(SOCKADDR_IN);
    size_t nameSize = r.canonName.empty() ? 0 : r.canonName.size() + 1;
    auto* e = (ADDRINFOA*)std::calloc(1, sizeof(ADDRINFOA) + sizeof(SOCKADDR_IN6) + nameSize);
    if (!e) {
      freeaddrinfo(head);
      fail(ERROR_NOT_ENOUGH_MEMORY);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    e->ai_flags = hints ? hints->ai_flags : 0;
    e->ai_family = af;
    e->ai_socktype = r.socktype;
    e->ai_protocol = r.protocol;
    e->ai_addrlen = addrSize;
    e->ai_addr = (SOCKADDR*)(e + 1);
    int len = (int)addrSize;
    addrToWs(r.addr, e->ai_addr, &len);
    if (nameSize) {
      e->ai_canonname = (char*)(e + 1) + sizeof(SOCKADDR_IN6);
      std::memcpy(e->ai_canonname, r.canonName.c_str(), nameSize);
    }
    *tail = e;
    tail = &e->ai_next;
  }
  if (!head) {
    fail(WSANO_DATA);
    return WSANO_DATA;
  }
  *result = head;
  return 0;
}

void freeaddrinfo(ADDRINFOA* info) {
  while (info) {
    ADDRINFOA* next = info->ai_next;
    std::free(info);
    info = next;
  }
}

HOSTENT* gethostbyname(const char* name) {
  if (!name) {
    fail(WSAEFAULT);
    return nullptr;
  }
  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  ADDRINFOA* found = nullptr;
  int code = GetAddrInfoWithin(name, nullptr, &hints, kHostLookupMs, &found);
  // No answer in time is what the resolver itself reports when its name
  // server does not answer.
  if (code == WSAETIMEDOUT) code = WSATRY_AGAIN;
  if (code) {
    fail(code);
    return nullptr;
  }
  HostStore& s = t_host;
  s.name = found && found->ai_canonname && *found->ai_canonname ? found->ai_canonname : name;
  s.addrs.clear();
  for (const ADDRINFOA* e = found; e; e = e->ai_next)
    if (e->ai_family == AF_INET && e->ai_addr) s.addrs.push_back(((const SOCKADDR_IN*)e->ai_addr)->sin_addr);
  freeaddrinfo(found);
  if (s.addrs.empty()) {
    fail(WSANO_DATA);
    return nullptr;
  }
  s.list.clear();
  for (auto& a : s.addrs) s.list.push_back((char*)&a);
  s.list.push_back(nullptr);
  s.entry.h_name = s.name.data();
  s.entry.h_aliases = s.aliases;
  s.entry.h_addrtype = AF_INET;
  s.entry.h_length = 4;
  s.entry.h_addr_list = s.list.data();
  return &s.entry;
}

ULONG inet_addr(const char* text) {
  if (!text) return INADDR_NONE;
  const char* p = text;
  uint32_t a;
  if (!parseIpv4(p, &a) || *p) return INADDR_NONE;
  return a;
}

char* inet_ntoa(IN_ADDR in) {
  const auto* b = (const unsigned char*)&in.s_addr;
  std::snprintf(t_ntoa, sizeof(t_ntoa), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t_ntoa;
}

int WSAStringToAddressA(char* text, int family, void*, SOCKADDR* address, int* addressLength) {
  if (!text || !address || !addressLength) return fail(WSAEFAULT);
  if (family != AF_INET) return fail(WSAEINVAL);
  if (*addressLength < (int)sizeof(SOCKADDR_IN)) {
    *addressLength = sizeof(SOCKADDR_IN);
    return fail(WSAEFAULT);
  }
  const char* p = text;
  uint32_t a;
  if (!parseIpv4(p, &a)) return fail(WSAEINVAL);
  uint32_t port = 0;
  if (*p == ':') {
    ++p;
    if (*p < '0' || *p > '9') return fail(WSAEINVAL);
    while (*p >= '0' && *p <= '9') {
      port = port * 10 + (uint32_t)(*p++ - '0');
      if (port > 0xFFFF) return fail(WSAEINVAL);
    }
  }
  if (*p) return fail(WSAEINVAL);
  SOCKADDR_IN in{};
  in.sin_family = AF_INET;
  in.sin_port = htons((USHORT)port);
  in.sin_addr.s_addr = a;
  std::memcpy(address, &in, sizeof(in));
  *addressLength = sizeof(in);
  return 0;
}

}  // extern "C"
