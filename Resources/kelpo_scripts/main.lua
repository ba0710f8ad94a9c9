-- The demo game. For now it greets, logs and ends.
print("Hello from zorvek! Running " .. tostring(argv and argv[1]))
log = log or nil

function game_init()
    print("game_init: the main loop starts now")
end

function game_close()
    print("game_close: goodbye")
end
