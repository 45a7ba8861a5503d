-- Runs the default launcher script against a recording stand-in for the
-- launcher object, in nimbo-tool's script host:
--
--   nimbo-tool script run default_script_harness.lua SOURCE EXENAME CMD WIDTH HEIGHT [NAME=VALUE...]
--
-- SOURCE is the script's text; NAME=VALUE pairs become globals first, as
-- config.lua would set them (NAME#=VALUE sets a number). Every method call and property write prints one
-- line, "call<TAB>NAME<TAB>[args as JSON]" or "set<TAB>NAME<TAB>[value]";
-- afterwards each user button's click handler runs after a "click<TAB>N" line.
local source, exeName, cmd, width, height = ...
for i = 6, select("#", ...) do
    local name, value = string.match(select(i, ...), "^([^=]+)=(.*)$")
    if string.sub(name, -1) == "#" then
        name, value = string.sub(name, 1, -2), tonumber(value)
    end
    rawset(_G, name, value)
end

local function json(value)
    local kind = type(value)
    if kind == "string" then
        return '"' .. string.gsub(value, '[%c"\\]', function(c)
            return string.format("\\u%04x", string.byte(c))
        end) .. '"'
    elseif kind == "number" or kind == "boolean" then
        return tostring(value)
    end
    return "null"
end

local function list(...)
    local parts = {}
    for i = 1, select("#", ...) do
        parts[#parts + 1] = json((select(i, ...)))
    end
    return "[" .. table.concat(parts, ",") .. "]"
end

local properties = {
    exeName = exeName,
    cmd = cmd,
    screenWidth = tonumber(width),
    screenHeight = tonumber(height),
    passArgs = "",
    fileName = "",
}
local buttons = {}
_launcher = setmetatable({}, {
    __index = function(_, name)
        if properties[name] ~= nil then
            return properties[name]
        end
        return function(self, ...)
            print("call\t" .. name .. "\t" .. list(...))
            if name == "addUserButton" then
                local button = {}
                buttons[#buttons + 1] = button
                return button
            elseif name == "getMACAddress" then
                return "00AABBCCDDEE"
            end
        end
    end,
    __newindex = function(_, name, value)
        properties[name] = value
        print("set\t" .. name .. "\t" .. list(value))
    end,
})

if string.sub(source, 1, 3) == "\239\187\191" then
    source = string.sub(source, 4)
end
local chunk = assert(loadstring(source, "=launcher.lua"))
chunk()
for i, button in ipairs(buttons) do
    print("click\t" .. i .. "\t[]")
    if button.onClick then
        button.onClick(button)
    end
end
