-- Runs a SavedVariables file in an empty environment with lua5.1 and writes every
-- global it sets in the canonical form of lua_canonical.h:
--   text s<byte count>:<bytes>, number n<%.17g>, boolean b0/b1,
--   table {key=value;...} with text keys in byte order, then number keys in
--   numeric order, then false before true; one "name=value" line per global.
-- Texts are first decoded as the reader decodes them: every maximal invalid
-- UTF-8 subsequence becomes U+FFFD.
-- Exit status 2: the file does not compile; 3: running it fails.

local REPLACEMENT = "\239\191\189"

local function decode(s)
  if not s:find("[\128-\255]") then
    return s
  end
  local out = {}
  local i, n = 1, #s
  while i <= n do
    local b = s:byte(i)
    if b < 128 then
      local j = s:find("[\128-\255]", i) or n + 1
      out[#out + 1] = s:sub(i, j - 1)
      i = j
    else
      local need, lo, hi = 0, 128, 191
      if b >= 0xC2 and b <= 0xDF then
        need = 1
      elseif b >= 0xE0 and b <= 0xEF then
        need = 2
        if b == 0xE0 then lo = 0xA0 elseif b == 0xED then hi = 0x9F end
      elseif b >= 0xF0 and b <= 0xF4 then
        need = 3
        if b == 0xF0 then lo = 0x90 elseif b == 0xF4 then hi = 0x8F end
      end
      local j = i + 1
      local complete = need > 0
      for _ = 1, need do
        local c = s:byte(j)
        if c == nil or c < lo or c > hi then
          complete = false
          break
        end
        lo, hi = 128, 191
        j = j + 1
      end
      if complete then
        out[#out + 1] = s:sub(i, j - 1)
      else
        out[#out + 1] = REPLACEMENT
      end
      i = j
    end
  end
  return table.concat(out)
end

local function number_text(x)
  if x ~= x then
    return "nan"
  end
  if x == 0 then
    x = 0
  end
  return string.format("%.17g", x)
end

local RANK = { string = 1, number = 2, boolean = 3 }

local function key_less(a, b)
  local ra, rb = RANK[type(a[1])], RANK[type(b[1])]
  if ra ~= rb then
    return ra < rb
  end
  if ra == 3 then
    return (not a[1]) and b[1]
  end
  return a[2] < b[2]
end

local dump

local function dump_key(k, out)
  if type(k) == "string" then
    local d = decode(k)
    out[#out + 1] = "s" .. #d .. ":" .. d
  else
    dump(k, out)
  end
end

dump = function(v, out)
  local t = type(v)
  if t == "string" then
    local d = decode(v)
    out[#out + 1] = "s" .. #d .. ":" .. d
  elseif t == "number" then
    out[#out + 1] = "n" .. number_text(v)
  elseif t == "boolean" then
    out[#out + 1] = v and "b1" or "b0"
  elseif t == "table" then
    local keys = {}
    for k in pairs(v) do
      local sort_key = k
      if type(k) == "string" then
        sort_key = decode(k)
      end
      keys[#keys + 1] = { k, sort_key }
    end
    table.sort(keys, key_less)
    out[#out + 1] = "{"
    for _, entry in ipairs(keys) do
      dump_key(entry[1], out)
      out[#out + 1] = "="
      dump(v[entry[1]], out)
      out[#out + 1] = ";"
    end
    out[#out + 1] = "}"
  else
    error("a value of type " .. t)
  end
end

local chunk, message = loadfile(arg[1])
if not chunk then
  io.stderr:write(message, "\n")
  os.exit(2)
end
local env = {}
setfenv(chunk, env)
local ok, failure = pcall(chunk)
if not ok then
  io.stderr:write(tostring(failure), "\n")
  os.exit(3)
end

local names = {}
for name in pairs(env) do
  names[#names + 1] = name
end
table.sort(names)
local out = {}
for _, name in ipairs(names) do
  out[#out + 1] = name .. "="
  dump(env[name], out)
  out[#out + 1] = "\n"
end
io.write(table.concat(out))
