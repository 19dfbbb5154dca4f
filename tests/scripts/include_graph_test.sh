#!/usr/bin/env bash
# scripts/include-graph --check on a small tree made here: it passes as made,
# and each wrong include added to it alone makes it fail naming that
# include's file and line. (ctest runs the check on the real tree apart.)
#   include_graph_test.sh SOURCE_DIR [PYTHON]
set -uo pipefail
src=$1
python=${2:-python3}
graph=$src/scripts/include-graph
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A clean tree: every arrow runs the allowed way (the local API on the cache
# store, the facade beside the local API on both, the server on neither).
make_tree() {
  local t=$1
  rm -rf "$t"
  mkdir -p "$t"/codec "$t"/{tarnwick/include/tarnwick,tarnwick/src/agent,core/http,core/net,core/tunnel} \
    "$t"/core/{config,runtime} \
    "$t"/{camera,nas/cache,nas/localapi,nas/proxy,platform/ui,platform/renderer,ui-common,camera-app,nas-app} \
    "$t"/nas-app/screens/ipad \
    "$t"/tests/tarnwick
  echo '#pragma once' >"$t"/codec/Base64.h
  printf '#include "codec/Base64.h"\n' >"$t"/tarnwick/include/tarnwick/agent.h
  printf '#include "tarnwick/agent.h"\n' >"$t"/tarnwick/src/agent/agent.h
  printf '#include "agent/agent.h"\n' >"$t"/tarnwick/src/agent/agent.cc
  printf '#include "tarnwick/agent.h"\n' >"$t"/core/net/Connection.h
  printf '#include "core/net/Connection.h"\n' >"$t"/core/http/HTTPClient.h
  echo '#pragma once' >"$t"/core/runtime/GlobalEnv.h
  printf '#include "core/runtime/GlobalEnv.h"\n' >"$t"/core/CoreRegistration.h
  printf '#include "core/runtime/GlobalEnv.h"\n' >"$t"/core/config/Configuration.h
  printf '#include "core/http/HTTPClient.h"\n#include "core/config/Configuration.h"\n' >"$t"/core/tunnel/Tunnel.h
  printf '#include "core/tunnel/Tunnel.h"\n#include "Relay.h"\n' >"$t"/camera/Relay.cc
  echo '#pragma once' >"$t"/camera/Relay.h
  echo '#pragma once' >"$t"/nas/cache/Store.h
  echo '#pragma once' >"$t"/nas/proxy/RequestHandler.h
  printf '#include "nas/cache/Store.h"\n#include "nas/proxy/RequestHandler.h"\n#include "core/http/HTTPClient.h"\n' \
    >"$t"/nas/localapi/Handler.h
  printf '#include "nas/cache/Store.h"\n#include "nas/localapi/Handler.h"\n' >"$t"/nas/localapi/Cache.h
  printf '#include "codec/Base64.h"\n' >"$t"/platform/Log.h
  printf '#include "platform/Log.h"\n' >"$t"/platform/ui/View.h
  printf '#include "platform/ui/View.h"\n' >"$t"/platform/renderer/Screen.h
  printf '#include "platform/ui/View.h"\n' >"$t"/ui-common/Waiting.h
  printf '#include "camera/Relay.h"\n#include "platform/ui/View.h"\n' >"$t"/camera-app/Bridge.h
  printf '#include "ui-common/Waiting.h"\n#include "nas/localapi/Cache.h"\n' >"$t"/nas-app/Browser.h
  # The delegate makes the screens; screens know only the navigator.
  echo '#pragma once' >"$t"/nas-app/screens/Navigator.h
  printf '#include "nas-app/screens/Navigator.h"\n' >"$t"/nas-app/screens/Folder.h
  printf '#include "nas-app/screens/Folder.h"\n' >"$t"/nas-app/screens/ipad/Panel.h
  printf '#include "nas-app/screens/Navigator.h"\n#include "nas-app/screens/Folder.h"\n' >"$t"/nas-app/CommonDelegate.h
  printf '#include "nas-app/CommonDelegate.h"\n' >"$t"/nas-app/AppDelegate_iPad.h
  printf '#include "agent/agent.h"\n' >"$t"/tests/tarnwick/agent_test.cc
  mkdir -p "$t"/platform/testing "$t"/demo
  printf '#include "platform/ui/View.h"\n' >"$t"/platform/testing/Driver.h
  printf '#include "platform/testing/Driver.h"\n' >"$t"/demo/Check.cc
}

# One wrong include per row: the file it goes into, the include, and a word
# of the reason the script must give.
cases=(
  'codec/Base64.cc|#include "tarnwick/agent.h"|floor below all'
  'core/http/HTTPClient.cc|#include "core/tunnel/Tunnel.h"|HTTPRoute'
  'platform/ui/View.cc|#include "platform/renderer/Screen.h"|renderer'
  'platform/Log.cc|#include "core/http/HTTPClient.h"|platform links nothing'
  'tarnwick/src/agent/agent.cc|#include "core/net/Connection.h"|lowest floor'
  'core/net/Connection.cc|#include "camera/Relay.h"|core includes only'
  'camera/Relay.cc|#include "nas/cache/Store.h"|side by side'
  'nas/cache/Store.cc|#include "nas/localapi/Handler.h"|knows nothing'
  'nas/cache/Store.cc|#include "nas/proxy/RequestHandler.h"|knows nothing'
  'nas/localapi/Handler.cc|#include "camera-app/Bridge.h"|an app sits'
  'ui-common/Waiting.cc|#include "core/tunnel/Tunnel.h"|platform only'
  'nas-app/Browser.cc|#include "camera-app/Bridge.h"|side by side'
  'camera/Relay.cc|#include "agent/agent.h"|private'
  'core/net/Connection.cc|#include "core/http/HTTPClient.h"|include each other'
  'core/runtime/GlobalEnv.cc|#include "core/CoreRegistration.h"|include each other'
  'core/config/Configuration.cc|#include "core/tunnel/Tunnel.h"|include each other'
  'nas-app/Browser.cc|#include "platform/testing/Driver.h"|from outside'
  'nas-app/screens/Folder.cc|#include "nas-app/CommonDelegate.h"|through its Navigator'
  'nas-app/screens/ipad/Panel.cc|#include "nas-app/AppDelegate_iPad.h"|through its Navigator'
)

tree=$work/tree
make_tree "$tree"
if ! out=$("$python" "$graph" --check "$tree"); then
  fail "the clean tree was refused: $out"
fi
for row in "${cases[@]}"; do
  IFS='|' read -r file line reason <<<"$row"
  make_tree "$tree"
  echo '// before' >>"$tree/$file"
  echo "$line" >>"$tree/$file"
  at=$(wc -l <"$tree/$file")
  out=$("$python" "$graph" --check "$tree")
  status=$?
  if [[ $status != 1 ]]; then
    fail "$file: $line: exit $status, not 1"
  elif ! grep -qF "$file:$at: $line" <<<"$out"; then
    fail "$file: $line: not named at line $at in: $out"
  elif ! grep -F "$file:$at:" <<<"$out" | grep -F "$reason" >/dev/null; then
    fail "$file: $line: the reason lacks \"$reason\": $out"
  fi
done

# The graph mode still prints one line per pair of folders. (Read whole
# before matching: under pipefail, a grep -q that stops at its match can end
# the writer by SIGPIPE and fail the pipe.)
make_tree "$tree"
folders=$("$python" "$graph" "$tree")
if ! grep -qx 'camera -> core/tunnel (1)' <<<"$folders"; then
  fail "the graph lacks camera -> core/tunnel (1): $folders"
fi

if [[ $failures != 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all ${#cases[@]} wrong includes refused; clean trees pass"
