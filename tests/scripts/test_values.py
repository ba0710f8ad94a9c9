"""Script value types and utility modules through the real executable."""
import unittest

import harness
from lua_cases import run_cases

TABLE_EXPECTED = "bad argument #1 to '?' (table expected, got number)"

VALUE_CASES = [
    # vec2: fields, first-character keys, printing, arithmetic
    ("vec2(3, 4).x, length(vec2(3, 4)), length_sq(vec2(3, 4))", "ok:3|5|25"),
    ("(function() local v = vec2(3, 4); v.y = 7; v.z = 1; return v[2], rawget(v, 'z'), v.xyz, v.q end)()",
     "ok:7|nil|3|nil"),
    ("tostring(vec2(1, 2)), tostring(vec2()), tostring(vec2({5, 6}))",
     "ok:vec2(1.000000, 2.000000)|vec2(0.000000, 0.000000)|vec2(5.000000, 6.000000)"),
    ("tostring(vec2(1, 2) + vec2(3, 5)), tostring(vec2(1, 2) - vec2(3, 5)), tostring(vec2(1, 2) * 2), "
     "tostring(vec2(1, 2) / 2), tostring(-vec2(1, 2))",
     "ok:vec2(4.000000, 7.000000)|vec2(-2.000000, -3.000000)|vec2(2.000000, 4.000000)|"
     "vec2(0.500000, 1.000000)|vec2(-1.000000, -2.000000)"),
    # arithmetic on the values keeps the script's double precision
    ("(vec2(0.1, 0.2) + vec2(0, 0)).x == 0.1, vec2({0.1, 0.2}).y == 0.2, (vec2(0.1, 0) * 3).x == 0.1 * 3, "
     "dot(vec2(0.1, 0), vec2(1, 0)) == 0.1, width(rect(0.1, 0, 0.3, 0)) == 0.3 - 0.1, "
     "rect({0.1, 0, 0, 0}).l == 0.1, tostring(vec2(16777217, 0))",
     "ok:true|true|true|true|true|true|vec2(16777217.000000, 0.000000)"),
    ("2 * vec2(1, 1)", "err@:" + TABLE_EXPECTED),
    # the field metamethods called by hand check their first argument
    ("getmetatable(vec2(1, 2)).__index(nil, 'x')", "err@:bad argument #1 to '?' (table expected, got nil)"),
    ("getmetatable(vec2(1, 2)).__newindex(5, 'x', 1)", "err@:bad argument #1 to '?' (table expected, got number)"),
    ("getmetatable(rect(1, 2, 3, 4)).__index('s', 'l')", "err@:bad argument #1 to '?' (table expected, got string)"),
    ("getmetatable(rect(1, 2, 3, 4)).__newindex(true, 'r', 1)",
     "err@:bad argument #1 to '?' (table expected, got boolean)"),
    ("vec2(1, 2, 3)", "err@:wrong number of arguments provided to vec2: got 3, expected 0 to 2"),
    ("vec2('a')", "err@:bad argument #1 to 'vec2' (table expected, got string)"),
    ("vec2({1, 'x'})", "err@:bad argument #1 to 'vec2' (number expected in table)"),
    ("tostring(vec2_from_str('1.5,2')), tostring(vec2_from_str('7'))",
     "ok:vec2(1.500000, 2.000000)|vec2(7.000000, 0.000000)"),
    ("dot(vec2(1, 2), vec2(3, 4)), tostring(normalize(vec2(3, 4))), tostring(rotate(vec2(1, 0), math.pi / 2))",
     "ok:11|vec2(0.600000, 0.800000)|vec2(0.000000, 1.000000)"),
    ("(function() local n = normalize(vec2(0, 0)); return n.x ~= n.x end)()", "ok:true"),
    ("dot(vec2(1, 2), 5)", "err@:bad argument #2 to 'dot' (table expected, got number)"),
    # rect
    ("tostring(rect(1, 2)), tostring(rect()), tostring(rect({1, 2, 3, 4}))",
     "ok:rect(1.000000, 2.000000, 0.000000, 0.000000)|rect(0.000000, 0.000000, 0.000000, 0.000000)|"
     "rect(1.000000, 2.000000, 3.000000, 4.000000)"),
    ("rect(1, 2, 3)", "err@:wrong number of arguments provided to rect: got 3, expected 0, 1, 2 or 4"),
    ("rect(1, 2, 3, 4, 5)", "err@:wrong number of arguments provided to rect: got 5, expected 0, 1, 2 or 4"),
    ("(function() local r = rect(1, 2, 3, 4); r.right = 9; r.zzz = 5; return r.l, r.top, r[3], r.bottom, r.zzz end)()",
     "ok:1|2|9|4|nil"),
    ("tostring(rect_from_str('1,2,3,4', 2)), tostring(rect_from_str('1,2'))",
     "ok:rect(2.000000, 4.000000, 6.000000, 8.000000)|rect(1.000000, 2.000000, 0.000000, 0.000000)"),
    ("rect_from_str('1,2,3,4', 2, 3)", "err@:wrong number of arguments provided to rect_from_str: got 3, expected 1 or 2"),
    ("width(rect(1, 2, 4, 8)), height(rect(1, 2, 4, 8))", "ok:3|6"),
    # geometry functions call the engine's shape tests
    ("rect_point_collision(rect(0, 0, 10, 10), vec2(10, 10)), rect_point_collision(rect(0, 0, 10, 10), vec2(10.01, 5))",
     "ok:true|false"),
    ("rect_rect_collision(rect(0, 0, 10, 10), rect(10, 0, 20, 10)), rect_rect_collision(rect(0, 0, 1, 1), rect(2, 2, 3, 3))",
     "ok:true|false"),
    ("rect_circle_collision(rect(0, 0, 10, 10), vec2(13, 14), 5), rect_circle_collision(rect(0, 0, 10, 10), vec2(13, 14), 4.9)",
     "ok:true|false"),
    ("rect_tri_collision(rect(0, 0, 10, 10), vec2(5, 5), vec2(20, 20), vec2(20, 30)), "
     "rect_tri_collision(rect(0, 0, 1, 1), vec2(5, 5), vec2(6, 5), vec2(5, 6))", "ok:true|false"),
    ("tostring(rect_raycast(rect(0, 0, 10, 10), vec2(-5, 5), vec2(15, 5))), "
     "tostring(rect_raycast(rect(0, 0, 10, 10), vec2(-5, 5), vec2(-1, 5)))",
     "ok:vec2(0.000000, 5.000000)|vec2(-1.000000, 5.000000)"),
    ("tostring(rect_rect_sweep(rect(10, 0, 20, 10), rect(0, 0, 5, 5), vec2(10, 0)))", "ok:vec2(5.000000, 0.000000)"),
    ("tostring(segment_intersect(vec2(0, 0), vec2(10, 10), vec2(0, 10), vec2(10, 0))), "
     "segment_intersect(vec2(0, 0), vec2(10, 0), vec2(0, 1), vec2(10, 1))", "ok:vec2(5.000000, 5.000000)|nil"),
    ("segment_to_point(vec2(0, 0), vec2(10, 0), vec2(5, 3)), segment_to_point(vec2(0, 0), vec2(10, 0), vec2(5, -3)), "
     "segment_to_point(vec2(0, 0), vec2(10, 0), vec2(-3, 4))", "ok:-3|3|-5"),
    ("rect_point_collision(5, vec2(1, 1))", "err@:bad argument #1 to 'rect_point_collision' (table expected, got number)"),
    # colours
    ("tostring(to_hsva(rgba(1, 0, 0))), tostring(to_rgba(hsva(1, 1, 1))), tostring(to_hsva(rgba(0.5, 0.5, 0.5)))",
     "ok:hsva(0.000000, 1.000000, 1.000000, 1.000000)|rgba(1.000000, 0.000000, 0.000000, 1.000000)|"
     "hsva(0.000000, 0.000000, 0.500000, 1.000000)"),
    ("tostring(to_rgba(hsva(0.5, 1, 1, 0.25))), tostring(to_rgba(hsva(-0.1, 1, 1))), tostring(to_hsva(rgba(0, 0, 1)))",
     "ok:rgba(0.000000, 1.000000, 1.000000, 0.250000)|rgba(0.000000, 0.000000, 0.000000, 1.000000)|"
     "hsva(0.666667, 1.000000, 1.000000, 1.000000)"),
    ("tostring(rgba(1, 0, 0) * 0.5), tostring(rgba(0.5, 0.5, 0.5, 1) * rgba(1, 0, 0.5, 0.5)), "
     "tostring(rgba(0.1, 0.2, 0.3, 0.4) + rgba(0.1, 0.1, 0.1, 0.1)), tostring(rgba(1, 1, 1, 1) / 4)",
     "ok:rgba(0.500000, 0.000000, 0.000000, 0.500000)|rgba(0.500000, 0.000000, 0.250000, 0.500000)|"
     "rgba(0.200000, 0.300000, 0.400000, 0.500000)|rgba(0.250000, 0.250000, 0.250000, 0.250000)"),
    ("tostring(hsva(0.5, 0.5, 0.5, 1) - hsva(0.25, 0.5, 0.25, 0.5)), tostring(hsva(0.2, 0.4, 0.6) * 2)",
     "ok:hsva(0.250000, 0.000000, 0.250000, 0.500000)|hsva(0.400000, 0.800000, 1.200000, 2.000000)"),
    ("rgba(1, 2)", "err@:wrong number of arguments provided to rgba: got 2, expected 3 or 4"),
    ("hsva(1, 1, 1, 1, 1)", "err@:wrong number of arguments provided to hsva: got 5, expected 3 or 4"),
    ("to_rgba({h = 1, s = 1, v = 1})", "err@:bad argument provided to to_rgba: argument 1 must be an hsva colour (numbers h, s, v, a), got table"),
    ("to_hsva(7)", "err@:bad argument provided to to_hsva: argument 1 must be an rgba colour (numbers r, g, b, a), got 7"),
    ("rgba(1, 1, 1) / rgba(1, 1, 1)", "err@:bad argument #2 to '?' (number expected, got table)"),
]

UTILITY_CASES = [
    ("clamp(0, 10, 15), clamp(0, 10, -3), clamp(0, 10, 4)", "ok:10|0|4"),
    ("clamp(5, 5, 1)", "err@:bad range provided for clamp: minimum 5 is not below maximum 5"),
    ("smoothstep(0, 10, 2), smoothstep(0, 10, 0.5), lerp(0, 10, 2), lerp(0, 10, -0.5)", "ok:10|5|20|-5"),
    ("tostring(lerp(rgba(0, 0, 0, 0), rgba(1, 1, 1, 1), 0.5)), tostring(lerp(vec2(0, 0), vec2(10, 20), 0.25)), "
     "tostring(lerp(hsva(0, 0, 0, 0), hsva(1, 1, 1, 1), 0.5))",
     "ok:rgba(0.500000, 0.500000, 0.500000, 0.500000)|vec2(2.500000, 5.000000)|hsva(0.500000, 0.500000, 0.500000, 0.500000)"),
    ("tostring(lerp({x = 0, y = 0}, {x = 2, y = 4}, 0.5))", "ok:vec2(1.000000, 2.000000)"),
    ("lerp('a', 1, 0)", "err@:bad arguments provided for lerp/smoothstep: arguments 1 and 2 must be two numbers, two vec2 or two colours of one kind, got string and 1"),
    ("smoothstep({x = 1}, {x = 2}, 0)", "err@:bad arguments provided for lerp/smoothstep: arguments 1 and 2 must be two numbers, two vec2 or two colours of one kind, got table and table"),
    ("lerp(1, 2)", "err@:bad argument #3 to 'lerp' (number expected, got no value)"),
    # hash: the engine's murmur variant over the full byte length
    ("hash('abc'), hash('abc', 7), hash('ab'), hash(''), hash('abc', 0) == hash('abc'), hash('abc', 1) ~= hash('abc')",
     "ok:1936009364|695225750|3339188039|0|true|true"),
    ("hash('a\\0b') ~= hash('a'), hash('a\\0b') ~= hash('a\\0c')", "ok:true|true"),
    ("hash()", "err@:wrong number of arguments provided to hash: got 0, expected 1 or 2"),
    ("hash('a', 1, 2)", "err@:wrong number of arguments provided to hash: got 3, expected 1 or 2"),
    # rand: the engine's generator (seed 1 first output 1646778877)
    ("(function() rand.seed(1); return rand.int(0, 10), rand.int(3, 3), rand.int(-5, -5) end)()", "ok:7|3|-5"),
    ("(function() rand.seed(1); return string.format('%.9f', rand.float()) end)()",
     "ok:" + "%.9f" % (1646778877 / 2 ** 32)),
    ("(function() rand.seed(5489); return string.format('%.6f', rand.float(10, 20)) end)()",
     "ok:" + "%.6f" % (264763972 / 2 ** 32 * 10 + 10)),
    ("(function() local seen = {}; for i = 1, 400 do local v = rand.int(3, 7); if v < 3 or v > 6 then return 'bad', v end;"
     " seen[v] = true end; local f = rand.float(); return seen[3] and seen[4] and seen[5] and seen[6], f >= 0 and f < 1 end)()",
     "ok:true|true"),
    ("rand.float(1)", "err@:wrong number of arguments provided to rand.float: got 1, expected 0 or 2"),
    ("rand.float(1, 2, 3)", "err@:wrong number of arguments provided to rand.float: got 3, expected 0 or 2"),
    ("rand.int(1)", "err@:bad argument #2 to 'int' (number expected, got no value)"),
    # UTF-8 functions of the string table
    ("string.utf8len('ab\\195\\169'), ('\\226\\130\\172'):utf8len(), string.utf8len('')", "ok:3|1|0"),
    ("string.utf8char(0x20AC) == '\\226\\130\\172', string.utf8code('\\226\\130\\172'), string.utf8char(65), "
     "string.utf8char(0) == '\\239\\187\\191', string.utf8code('\\239\\187\\191'), #string.utf8char(0x10FFFF)",
     "ok:true|8364|A|true|0|4"),
    ("string.utf8char(0xD800)", "err:invalid utf-8 code"),
    ("string.utf8char(0x110000)", "err:invalid utf-8 code"),
    ("string.utf8char(-1)", "err:invalid utf-8 code"),
    ("string.utf8code('ab')", "err:invalid utf-8 string"),
    ("string.utf8code('')", "err:invalid utf-8 string"),
    ("string.utf8len('a\\195')", "err:invalid utf-8 string"),
    ("string.utf8len('\\237\\160\\128')", "err:invalid utf-8 string"),  # an encoded surrogate
    ("string.seekutf8('abc', 1, 3), string.seekutf8('abc', 1, 4), string.seekutf8('abc', 1, -1), "
     "string.seekutf8('abc', 3, -2), string.seekutf8('abc', 9, 0)", "ok:4|nil|nil|1|9"),
    ("string.seekutf8('a\\195\\169b', 1, 1), string.seekutf8('a\\195\\169b', 2, 1), string.seekutf8('a\\195\\169', 2, 1), "
     "string.seekutf8('a\\195\\169b', 4, -1)", "ok:2|4|nil|2"),
    # counts too large for an integer run off the text, whatever their sign
    ("string.seekutf8('abc', 1, 1e308), string.seekutf8('abc', 1, -1e308), string.seekutf8('abc', 1, 0/0), "
     "string.seekutf8('abc', 3, -2^63), string.seekutf8('abc', 1, 2^63)", "ok:nil|nil|nil|nil|nil"),
    ("string.seekutf8('abc', 4, 1)", "err:invalid index (arg #2)"),
    ("string.seekutf8('abc', 0, 1)", "err:invalid index (arg #2)"),
    ("string.nextutf8('ab', 3), string.nextutf8('\\195\\169x', 1)", "ok:nil|3|\u00e9"),
    ("(function() local n = 0; for i, c in string.nextutf8, 'a\\195\\169\\226\\130\\172', 1 do n = n + #c end; return n end)()",
     "ok:6"),
    ("string.nextutf8('abc', 0)", "err:bad index value : 0"),
    ("string.nextutf8('abc', -2)", "err:bad index value : -2"),
    ("string.nextutf8('\\255', 1)", "err:invalid utf-8 string"),
    # os additions
    ("os.open('x'), os.alert('y'), os.has_twitter(), os.has_facebook(), os.has_mail(), os.tweet('t'), "
     "os.facebook_post('p'), select('#', os.mail('m'))", "ok:nil|nil|false|false|false|nil|nil|0"),
]


class ValueTypes(unittest.TestCase):
    def test_values(self):
        run_cases(self, VALUE_CASES)

    def test_utilities(self):
        run_cases(self, UTILITY_CASES)

    def test_log_file_and_os(self):
        cases = [
            ("select('#', log.info('100% done %s')), select('#', log.warning('careful'))", "ok:0|0"),
            ("file.exists('note.txt'), file.write('sub/note.txt', 'hello\\nthere'), file.exists('note.txt')",
             "ok:false|nil|true"),
            ("(file.read('note.txt'):gsub('\\n', '/'))", "ok:hello/there"),
            ("file.read('data.txt')", "ok:from resources"),
            ("select('#', os.move('note.txt', 'moved.txt')), file.exists('note.txt'), file.exists('moved.txt')",
             "ok:0|false|true"),
            ("select('#', os.remove('moved.txt')), file.exists('moved.txt')", "ok:1|false"),
            ("file.exists()", "err@:bad argument #1 to 'exists' (string expected, got no value)"),
        ]
        run = run_cases(self, cases, files={"data.txt": "from resources"})
        self.assertIn("INFO: 100% done %s", run.log)
        self.assertIn("WARNING: careful", run.log)

    def test_log_error_ends_the_program(self):
        with harness.Game("log.error('boom %s %d')\nprint('not reached')\n") as game:
            run = game.run()
        self.assertEqual(run.rc, 1)
        self.assertIn("ERROR: boom %s %d", run.log)
        self.assertNotIn("not reached", run.out)

    def test_file_read_of_missing_file_ends_the_program(self):
        with harness.Game("file.read('missing.txt')\nprint('not reached')\n") as game:
            run = game.run()
        self.assertEqual(run.rc, 1)
        self.assertIn("ERROR: Unable to open file missing.txt", run.log)
        self.assertNotIn("not reached", run.out)

    def test_random_seed_differs_between_runs(self):
        # seeded from the clock at start-up: two runs a second apart differ
        import time
        outs = []
        for _ in range(2):
            with harness.Game("print(rand.int(0, 1000000000))\n") as game:
                outs.append(game.run().out)
            time.sleep(1.1)
        self.assertNotEqual(outs[0], outs[1])


if __name__ == "__main__":
    unittest.main()
