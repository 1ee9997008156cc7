-- POST /vendas with a new client_operation_id on every request: each one records a sale of two
-- items, takes stock and goes into the open cash session. The body and token come from the
-- environment set by run.mjs (BENCH_TOKEN, BENCH_SALE with the text OPERATION where the
-- identifier goes). BENCH_PATH posts the same way elsewhere (the orders' bench: /pedidos-venda
-- with a new chave each time).
local counter, tag = 0, ""
local threadsMade = 0
local token = os.getenv("BENCH_TOKEN")
local template = os.getenv("BENCH_SALE")
local target = os.getenv("BENCH_PATH") or "/vendas"

function setup(thread)
  threadsMade = threadsMade + 1
  thread:set("tag", "t" .. threadsMade)
end

function init()
  tag = wrk.thread:get("tag") .. "-" .. tostring(math.random(1, 1e9))
end

function request()
  counter = counter + 1
  local body = string.gsub(template, "OPERATION", "bench-" .. tag .. "-" .. counter)
  return wrk.format("POST", target, {
    ["Content-Type"] = "application/json",
    ["Authorization"] = "Bearer " .. token,
  }, body)
end
